// Child programs on POSIX: fork and exec, descriptors 0-2 only, the wait as a shell waits, and
// nothing of a command left behind at a hang-up or the door's end.
#pragma once

#include "platform/ProcessRunner.h"

namespace posix {

class PosixProcessRunner final : public platform::ProcessRunner {
public:
    PosixProcessRunner() = default;
    // Ends what the commands left, as EndLeftovers does.
    ~PosixProcessRunner() override;
    PosixProcessRunner(const PosixProcessRunner&) = delete;
    PosixProcessRunner& operator=(const PosixProcessRunner&) = delete;

    [[nodiscard]] platform::OpenedStream OpenStream(std::string_view hostPath,
                                                    platform::StreamMode mode) override;
    [[nodiscard]] platform::OpenedStream OpenNullStream(platform::StreamMode mode) override;
    void CloseStream(int descriptor) override;
    // The child runs in a process group of its own, which gets the door's controlling terminal
    // as its foreground while it runs when the door had it there. Meanwhile the door ignores
    // SIGINT and SIGQUIT (the child gets the door's original handling), and a child that stops
    // (a caller's Ctrl-Z) is continued at once. From the first run on, the door is the reaper of
    // what its commands leave (an orphan's parent becomes the door), and reaps it. A hang-up of
    // the door (a hang-up signal, or the end of one of the request's HangupWatch) ends the group
    // and every other descendant of the door still alive: SIGHUP, SIGTERM 75 ms later, SIGKILL
    // 75 ms after that, so that the door can end as a lost carrier well within 250 ms; the log
    // says how it ended.
    [[nodiscard]] platform::ProcessEnd Run(const platform::ProcessRequest& request) override;

    // At the door's end: every descendant still alive (what a command left running behind it)
    // is ended as after a hang-up, so that nothing keeps the caller's line or a descriptor of the
    // door. Costs one system call when nothing is left; nothing at all when no command ran.
    void EndLeftovers();

private:
    void BecomeReaper();
    bool reaper = false; // a command has run: the door is the reaper of what it left
};

// errno of a failed start as the DOS loader would have reported it.
[[nodiscard]] int DosLoadErrorFromErrno(int error);

} // namespace posix
