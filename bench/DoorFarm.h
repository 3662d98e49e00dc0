// Many built doors at once on one BBS folder, each with its own caller on a loopback TCP socket
// and its own sysop socket: the base of the idle-door figures and of many-node trials.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace bench {

struct DoorFarmOptions {
    std::string Door; // the built trevolan
    std::string Bbs;  // the BBS folder: RA for every door, and their working directory
    std::size_t Count = 1;
    // Given to every door after the farm's own (--link, --local=none, --sysop-socket); a
    // "{n}" in one is replaced by the door's number, from 0 ("--log=door{n}.log").
    std::vector<std::string> Arguments;
    // Where door<n>.sock are made; empty: a fresh directory the farm removes at the end.
    std::string SocketDirectory;
    // Each door in Bbs/NODE<n>, made if missing, with its own copy of EXITINFO.BBS and links to
    // everything else in the BBS folder (screens, control file), as a multi-line host gives each
    // line its own node directory. Off: every door runs in the BBS folder itself.
    bool NodeDirectories = false;
    // Called with each door's number and working directory just before the door starts: a
    // chance to give its node a caller of its own.
    std::function<void(std::size_t, const std::string&)> PrepareNode;
    // "fd" hands the caller's socket over as raw bytes (--link=fd:3), "telnet" as a telnet
    // socket (--link=telnet:3).
    std::string Link = "fd";
};

struct FarmDoor {
    pid_t Pid = -1;
    int Caller = -1;  // the caller's end of the loopback connection (owned by the farm)
    int Monitor = -1; // an attached monitor, once AttachMonitor made one (owned by the farm)
    std::string SysopSocket;
    std::string WorkingDirectory;
    int ExitCode = -1; // once it ended: its exit code, or 128 + the signal that ended it
    bool Ended = false;
};

class DoorFarm {
public:
    // Starts every door; throws std::runtime_error with the reason when one cannot be started.
    explicit DoorFarm(DoorFarmOptions options);
    // Kills (SIGKILL) the doors still running, reaps them, closes every socket and removes a
    // socket directory of its own.
    ~DoorFarm();
    DoorFarm(const DoorFarm&) = delete;
    DoorFarm& operator=(const DoorFarm&) = delete;

    [[nodiscard]] std::size_t Size() const { return doors.size(); }
    [[nodiscard]] FarmDoor& operator[](std::size_t n) { return doors[n]; }
    [[nodiscard]] const FarmDoor& operator[](std::size_t n) const { return doors[n]; }

    // Attaches a monitor to door n's sysop socket, retrying until the door listens there; the
    // descriptor (also in Monitor), or -1 after the limit.
    int AttachMonitor(std::size_t n,
                      std::chrono::milliseconds limit = std::chrono::milliseconds(5000));
    // Closes door n's caller end, as a caller who hangs up.
    void HangUp(std::size_t n);
    void Signal(std::size_t n, int signal);
    void SignalAll(int signal);
    // Reaps door n without waiting; true once it has ended (ExitCode set).
    bool Reap(std::size_t n);
    // Waits until door n (or every door) has ended or the limit has passed; true when ended.
    bool Wait(std::size_t n, std::chrono::milliseconds limit);
    bool WaitAll(std::chrono::milliseconds limit);

private:
    void Stop();
    bool WaitFor(const std::vector<std::size_t>& which, std::chrono::milliseconds limit);

    std::vector<FarmDoor> doors;
    std::vector<int> pidfds; // one a door, readable once it has ended; -1 where none
    std::string socketDirectory;
    bool ownSocketDirectory = false;
};

// The sample BBS of demo/ in dir (made by demo/make-node with the host-file tool), for callers
// at speed (0 for a local session). Throws std::runtime_error when it cannot be made.
void MakeSampleBbs(const std::string& sourceDirectory, const std::string& hostFileTool,
                   const std::string& dir, int speed = 38400);

// Reads fd into got until it holds text (after position from) or the limit passes; false at the
// limit or when the peer closed.
bool ReadUntil(int fd, std::string_view text, std::chrono::milliseconds limit, std::string& got,
               std::size_t from = 0);
// Everything that waits on fd now, appended to got (when given); the byte count, -1 at its end.
long Drain(int fd, std::string* got = nullptr);
// Writes all of bytes to fd; false when the peer is gone.
bool SendAll(int fd, std::string_view bytes);

// One option of a benchmark's command line: "--name=" takes the text after the '=', a name without
// one ("--no-strace") is a switch and gets an empty text.
struct BenchOption {
    std::string_view Name;
    std::function<void(const std::string& value)> Take;
};

// Hands each argument to the option it names; what follows "--" is the door's own arguments, and
// comes back. Anything else, or a value the option cannot read, prints usage and exits with 2.
std::vector<std::string> ParseBenchOptions(int argc, char** argv,
                                           const std::vector<BenchOption>& options,
                                           std::string_view usage);

// Processor time a live process has used so far (user + system), from /proc.
[[nodiscard]] std::chrono::microseconds ProcessCpu(pid_t pid);
// Its proportional set size in KB (smaps_rollup), -1 when unreadable.
[[nodiscard]] long ProportionalSetKb(pid_t pid);
// How often it has gone to sleep in the kernel so far (each wake-up of a wait adds one).
[[nodiscard]] long VoluntarySwitches(pid_t pid);

} // namespace bench
