// Running a child program: the files for its standard streams, its start, and how it ended.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

enum class StreamMode : std::uint8_t {
    Read,    // an existing file, read
    Replace, // created, or emptied when it exists
    Append,  // created when missing, written at its end
};

struct OpenedStream {
    int Descriptor = -1; // the door's descriptor for it, or -1
    int Error = 0;       // the DOS error code when it could not be opened
};

struct ProcessRequest {
    std::string Program;                  // the host path of the file to run
    std::vector<std::string> Arguments;   // as the program receives them, its own name first
    std::vector<std::string> Environment; // "NAME=value", the whole environment it gets
    std::string WorkingDirectory;         // a host path; empty for the door's own
    // The door's descriptors the child gets as its standard input, output and error (-1 for
    // none: the null device). It gets no other descriptor of the door but Inherited.
    std::array<int, 3> Streams{0, 1, 2};
    // One more of the door's descriptors that the child keeps at the same number, or -1.
    int Inherited = -1;
    // The caller's line (its input and its output; -1 for none): the end of either (the caller
    // or the host gone) ends the child as a hang-up signal of the door does.
    std::array<int, 2> HangupWatch{-1, -1};
};

struct ProcessEnd {
    enum class Kind : std::uint8_t {
        Exited,      // Value: its exit code
        Interrupted, // ended by the keyboard's interrupt (Ctrl-C)
        Signalled,   // ended by another signal; Value: its number
        NotStarted,  // Value: the DOS error code (2 not found, 5 access denied, 11 bad format...)
    };
    Kind How = Kind::NotStarted;
    int Value = 0;
};

class ProcessRunner {
public:
    virtual ~ProcessRunner() = default;

    // Opens a file for a child's standard stream, before the child starts.
    [[nodiscard]] virtual OpenedStream OpenStream(std::string_view hostPath, StreamMode mode) = 0;
    // The host's null device in its place: reads find nothing, writes vanish.
    [[nodiscard]] virtual OpenedStream OpenNullStream(StreamMode mode) = 0;
    virtual void CloseStream(int descriptor) = 0;

    // Starts the program and waits for its end. The door's descriptors, terminal modes and signal
    // handling are as before when it returns. After a hang-up the child and everything it
    // started are ended in time for the door to end as a lost carrier.
    [[nodiscard]] virtual ProcessEnd Run(const ProcessRequest& request) = 0;
};

} // namespace platform
