#include "platform/posix/PosixProcessRunner.h"

#include "platform/FileView.h"
#include "platform/Platform.h"
#include "platform/posix/Descriptors.h"
#include "platform/posix/PosixFileView.h"
#include "platform/posix/Signals.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

namespace posix {
namespace {

namespace DosError = platform::DosError;

extern "C" void NoteChildEnded(int) {}

// A terminal among the child's streams: its modes and foreground group, put back after the run
// whatever the child left.
struct TerminalState {
    int Descriptor = -1;
    termios Modes{};
    pid_t Foreground = -1;
};

std::vector<TerminalState> SaveTerminals(const platform::ProcessRequest& request) {
    std::vector<TerminalState> saved;
    for (const int fd :
         {request.Streams[0], request.Streams[1], request.Streams[2], request.Inherited}) {
        if (fd < 0 || isatty(fd) == 0) {
            continue;
        }
        bool seen = false;
        for (const auto& t : saved) {
            seen = seen || t.Descriptor == fd;
        }
        TerminalState state;
        state.Descriptor = fd;
        if (!seen && tcgetattr(fd, &state.Modes) == 0) {
            state.Foreground = tcgetpgrp(fd);
            saved.push_back(state);
        }
    }
    return saved;
}

void RestoreTerminals(const std::vector<TerminalState>& saved) {
    if (saved.empty()) {
        return;
    }
    // A door left in the background by the child must not be stopped for taking its terminal
    // back.
    sigset_t block;
    sigset_t old;
    sigemptyset(&block);
    sigaddset(&block, SIGTTOU);
    sigprocmask(SIG_BLOCK, &block, &old);
    for (const auto& t : saved) {
        if (t.Foreground > 0 && tcgetpgrp(t.Descriptor) != t.Foreground) {
            tcsetpgrp(t.Descriptor, t.Foreground);
        }
        tcsetattr(t.Descriptor, TCSANOW, &t.Modes);
    }
    sigprocmask(SIG_SETMASK, &old, nullptr);
}

// The terminals among the child's descriptors that the door holds as its controlling terminal
// in the foreground: the child's process group gets them while it runs, so that it is not
// stopped for reading or setting them.
std::vector<int> TerminalsToHandOver(const platform::ProcessRequest& request) {
    std::vector<int> handed;
    std::vector<int> candidates(request.Streams.begin(), request.Streams.end());
    candidates.push_back(request.Inherited);
    const pid_t own = getpgrp();
    for (const int fd : candidates) {
        if (fd < 0 || isatty(fd) == 0 || tcgetpgrp(fd) != own) {
            continue;
        }
        bool seen = false;
        for (const int h : handed) {
            struct stat a {};
            struct stat b {};
            seen = seen || (fstat(fd, &a) == 0 && fstat(h, &b) == 0 && a.st_rdev == b.st_rdev);
        }
        if (!seen) {
            handed.push_back(fd);
        }
    }
    return handed;
}

// On the caller's terminal, when the child gets it as its foreground, the caller's suspend key
// would stop the child's whole group, and a process of it stopped before the door can see it (a
// shell's child between its fork and its exec) would freeze the node: the key is off until the
// door takes the terminal back (RestoreTerminals puts the saved modes back). The sysop's own
// terminal keeps it, for the sysop's shell.
void TurnSuspendKeyOff(const std::vector<int>& handed, const std::array<int, 2>& callersLine) {
    for (const int fd : handed) {
        struct stat terminal {};
        bool callers = false;
        for (const int line : callersLine) {
            struct stat other {};
            callers =
                callers || (line >= 0 && fstat(fd, &terminal) == 0 && fstat(line, &other) == 0 &&
                            S_ISCHR(other.st_mode) && other.st_rdev == terminal.st_rdev);
        }
        termios modes{};
        if (!callers || tcgetattr(fd, &modes) != 0) {
            continue;
        }
        modes.c_cc[VSUSP] = _POSIX_VDISABLE;
#ifdef VDSUSP
        modes.c_cc[VDSUSP] = _POSIX_VDISABLE;
#endif
        tcsetattr(fd, TCSANOW, &modes);
    }
}

std::chrono::steady_clock::time_point Now() {
    return std::chrono::steady_clock::now();
}

const char* SignalName(int signal) {
    switch (signal) {
    case SIGHUP: return "SIGHUP";
    case SIGTERM: return "SIGTERM";
    default: return "SIGKILL";
    }
}

// What the door sends a child's process group after a hang-up, and how long each may take: the
// door has to end within 250 ms of the hang-up, since some hosts kill it then.
struct EndingStep {
    int Signal;
    std::chrono::milliseconds Grace; // until the next step
};
constexpr std::array<EndingStep, 3> EndingSteps{{{SIGHUP, std::chrono::milliseconds(75)},
                                                 {SIGTERM, std::chrono::milliseconds(75)},
                                                 {SIGKILL, std::chrono::milliseconds(50)}}};

// The far side of a socket shut, besides the hang-up and error that poll always reports.
#ifdef POLLRDHUP
constexpr short LineClosed = POLLRDHUP;
#else
constexpr short LineClosed = 0;
#endif

// A stopped child is continued at once; one that stops again at once (a background group that
// reads its terminal) is continued no more often than this, so that the wait never spins.
constexpr std::chrono::milliseconds ContinueInterval(50);

// After the last step, what is still found alive (forked after the step's look at the process
// table) gets the same signal again this often, until the step's time is up.
constexpr std::chrono::milliseconds KillAgainInterval(10);

void SignalGroup(pid_t group, int signal) {
    // A child that made a session of its own has left the group: it still gets the signal.
    const pid_t target = kill(-group, signal) == 0 ? -group : group;
    if (target == group) {
        kill(group, signal);
    }
    if (signal != SIGKILL) {
        kill(target, SIGCONT); // a stopped process acts on nothing else
    }
}

// One process of the table, as the ending of what commands leave needs it.
struct ProcessEntry {
    pid_t Pid = 0;
    pid_t Parent = 0;
    char State = 0;
};

// The state and parent in "pid (name) state parent ..." from <pid>/stat, below procDir (an open
// /proc, or AT_FDCWD for a path from the root); false when it cannot be read.
bool ReadProcess(int procDir, const char* pid, ProcessEntry& entry) {
    char path[64];
    std::snprintf(path, sizeof path, "%.20s/stat", pid);
    const int fd = openat(procDir, path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    char stat[512];
    const ssize_t n = read(fd, stat, sizeof stat - 1);
    close(fd);
    if (n <= 0) {
        return false;
    }
    stat[n] = '\0';
    // The name may hold anything, up to the last ')'.
    const char* afterName = std::strrchr(stat, ')');
    int parent = 0;
    if (afterName == nullptr || std::sscanf(afterName + 1, " %c %d", &entry.State, &parent) != 2) {
        return false;
    }
    entry.Parent = static_cast<pid_t>(parent);
    return true;
}

// The door's descendants that are still alive, each with the parent it had, found through the
// process table: a descendant that made a session or a group of its own is among them, since the
// door is their reaper and every orphan's parent becomes the door. Empty where the table cannot
// be read.
std::vector<ProcessEntry> LiveDescendants() {
    std::vector<ProcessEntry> all;
    DIR* table = opendir("/proc");
    if (table == nullptr) {
        return all;
    }
    while (const dirent* entry = readdir(table)) {
        ProcessEntry process;
        if (entry->d_name[0] >= '1' && entry->d_name[0] <= '9' &&
            ReadProcess(dirfd(table), entry->d_name, process)) {
            process.Pid = static_cast<pid_t>(std::atoi(entry->d_name));
            all.push_back(process);
        }
    }
    closedir(table);
    std::sort(all.begin(), all.end(),
              [](const ProcessEntry& a, const ProcessEntry& b) { return a.Parent < b.Parent; });
    std::vector<ProcessEntry> found;
    std::vector<pid_t> parents{getpid()};
    while (!parents.empty()) {
        const pid_t parent = parents.back();
        parents.pop_back();
        const auto [first, last] = std::equal_range(
            all.begin(), all.end(), ProcessEntry{0, parent, 0},
            [](const ProcessEntry& a, const ProcessEntry& b) { return a.Parent < b.Parent; });
        for (auto it = first; it != last; ++it) {
            parents.push_back(it->Pid);
            if (it->State != 'Z' && it->State != 'X') {
                found.push_back(*it);
            }
        }
    }
    return found;
}

// Sends the signal to a descendant found in the table, and only while it is that process: a
// handle on the process is taken first, and its parent looked at again through it, so that a
// number given meanwhile to a process of someone else's never gets the signal.
void SignalDescendant(const ProcessEntry& found, int signal) {
    const auto confirmed = [&found] {
        ProcessEntry now;
        const std::string pid = "/proc/" + std::to_string(found.Pid);
        return ReadProcess(AT_FDCWD, pid.c_str(), now) &&
               (now.Parent == found.Parent || now.Parent == getpid()); // or orphaned meanwhile
    };
#if defined(SYS_pidfd_open) && defined(SYS_pidfd_send_signal)
    const int handle = static_cast<int>(syscall(SYS_pidfd_open, found.Pid, 0));
    if (handle >= 0) {
        if (confirmed()) {
            syscall(SYS_pidfd_send_signal, handle, signal, nullptr, 0);
            if (signal != SIGKILL) {
                syscall(SYS_pidfd_send_signal, handle, SIGCONT, nullptr, 0);
            }
        }
        close(handle);
        return;
    }
    if (errno != ENOSYS) {
        return; // gone already
    }
#endif
    if (confirmed()) {
        kill(found.Pid, signal);
        if (signal != SIGKILL) {
            kill(found.Pid, SIGCONT);
        }
    }
}

// The command's group (where the table cannot be read, the only way to its children) and every
// live descendant of the door.
void SignalEverything(pid_t group, int signal) {
    if (group > 0) {
        SignalGroup(group, signal);
    }
    for (const ProcessEntry& p : LiveDescendants()) {
        SignalDescendant(p, signal);
    }
}

// What one pass of reaping found.
struct Reaped {
    bool ChildrenLeft = true; // the door still has a child that has not ended
    bool CommandEnded = false;
    int Status = 0; // the command's, once it ended; -1 when not known
    bool CommandStopped = false;
    int StopSignal = 0;
};

// Reaps every child of the door that has ended: the command itself, and what it left, which is
// handed to the door as the reaper. A live descendant always has a live ancestor among the door's
// children, so no child left means nothing of any command is left.
void Reap(pid_t command, Reaped& seen) {
    for (;;) {
        int status = 0;
        const pid_t done = waitpid(-1, &status, WNOHANG | WUNTRACED);
        if (done > 0) {
            if (done == command && WIFSTOPPED(status)) {
                seen.CommandStopped = true;
                seen.StopSignal = WSTOPSIG(status);
            } else if (done == command) {
                seen.CommandEnded = true;
                seen.Status = status;
            }
            continue;
        }
        if (done < 0 && errno == EINTR) {
            continue;
        }
        seen.ChildrenLeft = done == 0;
        if (!seen.ChildrenLeft && command > 0 && !seen.CommandEnded) {
            seen.CommandEnded = true; // reaped elsewhere: the way it ended is not known
            seen.Status = -1;
        }
        return;
    }
}

const char* StopName(int signal) {
    switch (signal) {
    case SIGTSTP: return "SIGTSTP";
    case SIGTTIN: return "SIGTTIN";
    case SIGTTOU: return "SIGTTOU";
    default: return "SIGSTOP";
    }
}

// How a wait for a command (or, with none, for what commands left) came out.
struct WaitOutcome {
    bool Ended = false; // the command ended (Status holds how, -1 when not known)
    int Status = -1;
    std::size_t Steps = 0; // of EndingSteps taken
};

// Waits for the command's end (command -1: none), continuing it whenever it stops. A hang-up
// signal, the end of a line in lines, or endAtOnce begins the ending: each step's signal to the
// command's group and to every live descendant of the door, until no child of the door is left or
// the last step's time is up. SIGCHLD and the hang-up signals are blocked by the caller; mask is
// the one to wait with.
WaitOutcome WaitForEnd(pid_t command, std::array<pollfd, 2> lines, bool endAtOnce,
                       const sigset_t& mask, const std::string& what) {
    using Clock = std::chrono::steady_clock;
    WaitOutcome out;
    bool lineGone = false;
    auto nextStep = Now();
    auto killAgain = Now();
    std::optional<Clock::time_point> continueAt;
    auto lastContinue = Now() - ContinueInterval;
    bool stopLogged = false;
    for (;;) {
        Reaped seen;
        Reap(command, seen);
        if (seen.CommandEnded && !out.Ended) {
            out.Ended = true;
            out.Status = seen.Status;
        }
        if (seen.CommandStopped) {
            continueAt = std::max(Now(), lastContinue + ContinueInterval);
            if (!stopLogged) {
                stopLogged = true;
                platform::LogEvent(std::string("command stopped by ") + StopName(seen.StopSignal) +
                                   ", continued: " + what);
            }
        }
        if (continueAt && !out.Ended && Now() >= *continueAt) {
            SignalGroup(command, SIGCONT);
            lastContinue = Now();
            continueAt.reset();
        }
        const bool ending = out.Steps > 0;
        if (!seen.ChildrenLeft) {
            break; // nothing of any command is left, the command itself included
        }
        // Without a hang-up what the command left running is left be until the door's end;
        // once ending, nothing of it may keep the caller's line.
        if (!ending && out.Ended && command > 0) {
            break;
        }
        // What not even SIGKILL ends in time (a process the door may not signal, or one stuck
        // in the kernel) must not hold the door past the hang-up's deadline.
        if (out.Steps == EndingSteps.size() && Now() >= nextStep) {
            break;
        }
        if ((ending || endAtOnce || HangupSignalled() || lineGone) &&
            out.Steps < EndingSteps.size() && Now() >= nextStep) {
            // The grace counts from the group's signal, not from the end of the look for the
            // rest: reading the process table takes its time on a busy host.
            const auto stepAt = Now();
            SignalEverything(out.Ended ? -1 : command, EndingSteps[out.Steps].Signal);
            nextStep = stepAt + EndingSteps[out.Steps].Grace;
            killAgain = stepAt + KillAgainInterval;
            ++out.Steps;
            continue;
        }
        if (out.Steps == EndingSteps.size() && Now() >= killAgain) {
            SignalEverything(out.Ended ? -1 : command, SIGKILL);
            killAgain = Now() + KillAgainInterval;
        }
        std::optional<Clock::time_point> wake;
        if (ending) {
            wake = out.Steps == EndingSteps.size() ? std::min(nextStep, killAgain) : nextStep;
        }
        if (continueAt) {
            wake = wake ? std::min(*wake, *continueAt) : *continueAt;
        }
        timespec limit{};
        if (wake) {
            const auto left =
                std::max(std::chrono::duration_cast<std::chrono::nanoseconds>(*wake - Now()),
                         std::chrono::nanoseconds(0));
            limit.tv_sec = static_cast<time_t>(left.count() / 1000000000);
            limit.tv_nsec = static_cast<long>(left.count() % 1000000000);
        }
        // A wait for a child's end or stop, a hang-up signal, the caller's line closing or the
        // next step's time. Only the line's end wakes it, never what the caller sends.
        if (ppoll(lines.data(), lines.size(), wake ? &limit : nullptr, &mask) > 0) {
            for (pollfd& line : lines) {
                if ((line.revents & (POLLHUP | POLLERR | LineClosed)) != 0) {
                    lineGone = true;
                }
                if (line.revents != 0) {
                    line.fd = -1; // it stays closed: polled again, it would wake the wait at once
                }
            }
        }
    }
    return out;
}

// SIGCHLD noted while a wait of the runner's is on, and the signals it waits for blocked
// outside that wait, so that none can slip in between looking at the flags and starting to
// wait. SIGTTOU stays blocked throughout: the terminal changes hands while the door is not its
// foreground group.
class ChildSignals {
public:
    ChildSignals() {
        struct sigaction noteChild {};
        noteChild.sa_handler = NoteChildEnded;
        sigemptyset(&noteChild.sa_mask);
        // Stops are noticed too: a stopped child is continued.
        sigaction(SIGCHLD, &noteChild, &oldChild);
        sigset_t waited;
        sigemptyset(&waited);
        sigaddset(&waited, SIGCHLD);
        sigaddset(&waited, SIGHUP);
        sigaddset(&waited, SIGTERM);
        sigaddset(&waited, SIGTTOU);
        sigprocmask(SIG_BLOCK, &waited, &oldMask);
        whileWaiting = oldMask;
        sigdelset(&whileWaiting, SIGCHLD);
        sigaddset(&whileWaiting, SIGTTOU);
    }
    ~ChildSignals() {
        sigaction(SIGCHLD, &oldChild, nullptr);
        sigprocmask(SIG_SETMASK, &oldMask, nullptr);
    }
    ChildSignals(const ChildSignals&) = delete;
    ChildSignals& operator=(const ChildSignals&) = delete;

    [[nodiscard]] const sigset_t& WhileWaiting() const { return whileWaiting; }

private:
    struct sigaction oldChild {};
    sigset_t oldMask{};
    sigset_t whileWaiting{};
};

std::string EndingText(std::size_t steps) {
    std::string how = std::string("ended by ") + SignalName(EndingSteps[steps - 1].Signal);
    for (std::size_t i = 0; i + 1 < steps; ++i) {
        how += (i == 0 ? " after " : " and ") + std::string(SignalName(EndingSteps[i].Signal));
    }
    return how;
}

std::string CommandText(const platform::ProcessRequest& request) {
    std::string text;
    for (const auto& a : request.Arguments) {
        text += (text.empty() ? "" : " ") + a;
    }
    return text;
}

std::vector<char*> Pointers(const std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    pointers.reserve(texts.size() + 1);
    for (const auto& t : texts) {
        pointers.push_back(const_cast<char*>(t.c_str()));
    }
    pointers.push_back(nullptr);
    return pointers;
}

// Only async-signal-safe calls from here to the exec: the child reports a failure through the
// pipe and leaves with _exit, never returning into the door's code.
[[noreturn]] void StartChild(const platform::ProcessRequest& request, char* const* argv,
                             char* const* envp, int reportFd, const struct sigaction& oldInt,
                             const struct sigaction& oldQuit, long maxDescriptor,
                             const std::vector<int>& terminals) {
    auto fail = [reportFd](int error) {
        (void)WriteAll(reportFd, &error, sizeof error); // plain writes: safe before the exec
        _exit(127);
    };

    // A group of its own, so that a hang-up ends the child and everything it started. Done here
    // and in the door alike, so that neither the exec nor a signal can come before it.
    setpgid(0, 0);
    for (const int fd : terminals) {
        tcsetpgrp(fd, getpid()); // SIGTTOU is blocked until the mask is set below
    }
    sigaction(SIGINT, &oldInt, nullptr);
    sigaction(SIGQUIT, &oldQuit, nullptr);
    // The door ignores these for its own sake; its child starts with the usual handling.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    for (const int signal : {SIGPIPE, SIGXFSZ, SIGTTOU}) {
        sigaction(signal, &dfl, nullptr);
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);

    // Copied above 2 first, so that a stream may name any descriptor, 0-2 included, in any order.
    int copies[3];
    for (int i = 0; i < 3; ++i) {
        const int source = request.Streams[static_cast<std::size_t>(i)];
        copies[i] = source >= 0 ? fcntl(source, F_DUPFD_CLOEXEC, 3)
                                : open("/dev/null", O_RDWR | O_CLOEXEC | O_NOCTTY);
        if (copies[i] < 0) {
            fail(errno);
        }
    }
    for (int i = 0; i < 3; ++i) {
        if (dup2(copies[i], i) < 0) {
            fail(errno);
        }
    }
    if (!request.WorkingDirectory.empty() && chdir(request.WorkingDirectory.c_str()) != 0) {
        fail(errno);
    }
    // Every descriptor above 2 closes at the exec, the report pipe included.
    bool marked = false;
#ifdef CLOSE_RANGE_CLOEXEC
    marked = close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0;
#endif
    if (!marked) {
        for (long fd = 3; fd < maxDescriptor; ++fd) {
            const int flags = fcntl(static_cast<int>(fd), F_GETFD);
            if (flags >= 0) {
                fcntl(static_cast<int>(fd), F_SETFD, flags | FD_CLOEXEC);
            }
        }
    }
    // The caller's socket stays open for an external door, at the number its command line names.
    if (request.Inherited > 2) {
        const int flags = fcntl(request.Inherited, F_GETFD);
        if (flags < 0 || fcntl(request.Inherited, F_SETFD, flags & ~FD_CLOEXEC) < 0) {
            fail(errno);
        }
    }
    execve(request.Program.c_str(), argv, envp);
    fail(errno);
    _exit(127); // not reached: fail leaves
}

} // namespace

int DosLoadErrorFromErrno(int error) {
    switch (error) {
    case ENOENT: return DosError::FileNotFound;
    case ENOTDIR:
    case ELOOP:
    case ENAMETOOLONG: return DosError::PathNotFound;
    case EMFILE:
    case ENFILE: return DosError::TooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EISDIR:
    case ETXTBSY: return DosError::AccessDenied;
    case ENOMEM:
    case EAGAIN: return 8; // not enough memory
    case E2BIG: return 10; // bad environment: arguments and environment too large
    case ENOEXEC:
    default: return 11; // bad format
    }
}

platform::OpenedStream PosixProcessRunner::OpenStream(std::string_view hostPath,
                                                      platform::StreamMode mode) {
    int flags = O_CLOEXEC | O_NOCTTY;
    switch (mode) {
    case platform::StreamMode::Read: flags |= O_RDONLY; break;
    case platform::StreamMode::Replace: flags |= O_WRONLY | O_CREAT | O_TRUNC; break;
    case platform::StreamMode::Append: flags |= O_RDWR | O_CREAT | O_APPEND; break;
    }
    const std::string path(hostPath);
    int fd;
    do {
        fd = open(path.c_str(), flags, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        const int error = errno;
        // Creating a file fails with ENOENT only when a directory on the way is missing.
        if (error == ENOENT && mode != platform::StreamMode::Read) {
            return {-1, DosError::PathNotFound};
        }
        return {-1, DosErrorFromErrno(error)};
    }
    struct stat st {};
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        close(fd); // DOS opens no directory as a file
        return {-1, DosError::AccessDenied};
    }
    return {fd, 0};
}

platform::OpenedStream PosixProcessRunner::OpenNullStream(platform::StreamMode mode) {
    return OpenStream("/dev/null", mode);
}

void PosixProcessRunner::CloseStream(int descriptor) {
    close(descriptor);
}

platform::ProcessEnd PosixProcessRunner::Run(const platform::ProcessRequest& request) {
    using Kind = platform::ProcessEnd::Kind;
    // Everything the child needs is made before the fork: after it, no allocation.
    const std::vector<char*> argv = Pointers(request.Arguments);
    const std::vector<char*> envp = Pointers(request.Environment);
    const long maxDescriptor = sysconf(_SC_OPEN_MAX) > 0 ? sysconf(_SC_OPEN_MAX) : 1024;
    const std::string what = CommandText(request);

    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        return {Kind::NotStarted, DosLoadErrorFromErrno(errno)};
    }
    BecomeReaper();
    const std::vector<TerminalState> terminals = SaveTerminals(request);
    const std::vector<int> handed = TerminalsToHandOver(request);
    TurnSuspendKeyOff(handed, request.HangupWatch);

    // As a shell waits for a command: Ctrl-C and Ctrl-\ are the child's, not the door's.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    struct sigaction oldInt {};
    struct sigaction oldQuit {};
    sigaction(SIGINT, &ignore, &oldInt);
    sigaction(SIGQUIT, &ignore, &oldQuit);
    platform::ProcessEnd end{Kind::NotStarted, 0};
    {
        const ChildSignals signals;
        const pid_t child = fork();
        if (child == 0) {
            close(report[0]);
            StartChild(request, argv.data(), envp.data(), report[1], oldInt, oldQuit, maxDescriptor,
                       handed);
        }
        const int forkError = errno;
        close(report[1]);
        end = {Kind::NotStarted, DosLoadErrorFromErrno(forkError)};
        if (child > 0) {
            setpgid(child, child); // fails harmlessly once the child has done it and exec'd
            for (const int fd : handed) {
                tcsetpgrp(fd, child);
            }
            int execError = 0;
            ssize_t got;
            do {
                got = read(report[0], &execError, sizeof execError);
            } while (got < 0 && errno == EINTR);

            std::array<pollfd, 2> lines{};
            for (std::size_t i = 0; i < lines.size(); ++i) {
                const int fd = request.HangupWatch[i];
                const bool again = i > 0 && fd == request.HangupWatch[0];
                lines[i] = pollfd{fd >= 0 && !again ? fd : -1, LineClosed, 0};
            }
            const WaitOutcome out = WaitForEnd(child, lines, false, signals.WhileWaiting(), what);
            if (out.Steps > 0) {
                platform::LogEvent("hang-up: " + EndingText(out.Steps) + ": " + what);
            }
            const int status = out.Ended ? out.Status : -1;
            end = {Kind::Exited, 0};
            if (got == static_cast<ssize_t>(sizeof execError)) {
                end = {Kind::NotStarted, DosLoadErrorFromErrno(execError)};
            } else if (status != -1 && WIFEXITED(status)) {
                end = {Kind::Exited, WEXITSTATUS(status)};
            } else if (status != -1 && WIFSIGNALED(status)) {
                const int signal = WTERMSIG(status);
                end = {signal == SIGINT ? Kind::Interrupted : Kind::Signalled, signal};
            }
        }
        RestoreTerminals(terminals); // SIGTTOU still blocked: the door takes its terminal back
    }
    close(report[0]);
    sigaction(SIGINT, &oldInt, nullptr);
    sigaction(SIGQUIT, &oldQuit, nullptr);
    return end;
}

void PosixProcessRunner::EndLeftovers() {
    if (!reaper) {
        return; // no command ran: nothing can be left
    }
    const ChildSignals signals;
    const WaitOutcome out =
        WaitForEnd(-1, {pollfd{-1, 0, 0}, pollfd{-1, 0, 0}}, true, signals.WhileWaiting(), "");
    if (out.Steps > 0) {
        platform::LogEvent("end: what the commands left " + EndingText(out.Steps));
    }
}

PosixProcessRunner::~PosixProcessRunner() {
    EndLeftovers();
}

void PosixProcessRunner::BecomeReaper() {
    if (reaper) {
        return;
    }
    reaper = true;
#ifdef PR_SET_CHILD_SUBREAPER
    prctl(PR_SET_CHILD_SUBREAPER, 1);
#endif
}

} // namespace posix
