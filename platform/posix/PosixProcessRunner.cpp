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
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/stat.h>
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

// True while a live process of the group is left. A zombie is no longer one: it holds no
// descriptor, and the parent it was handed to may take its time reaping it. Where the process
// table cannot be read, any member at all counts.
bool GroupLeft(pid_t group) {
    DIR* table = opendir("/proc");
    if (table == nullptr) {
        return kill(-group, 0) == 0 || errno == EPERM;
    }
    bool left = false;
    char path[sizeof(dirent::d_name) + 16];
    char stat[512];
    while (const dirent* entry = readdir(table)) {
        if (left || entry->d_name[0] < '1' || entry->d_name[0] > '9') {
            continue;
        }
        std::snprintf(path, sizeof path, "/proc/%s/stat", entry->d_name);
        const int fd = open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        const ssize_t n = read(fd, stat, sizeof stat - 1);
        close(fd);
        if (n <= 0) {
            continue;
        }
        stat[n] = '\0';
        // "pid (name) state parent group ...": the name may hold anything, up to the last ')'.
        const char* afterName = std::strrchr(stat, ')');
        char state = 0;
        int parent = 0;
        int member = 0;
        if (afterName != nullptr &&
            std::sscanf(afterName + 1, " %c %d %d", &state, &parent, &member) == 3) {
            left = member == group && state != 'Z' && state != 'X';
        }
    }
    closedir(table);
    return left;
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

    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        return {Kind::NotStarted, DosLoadErrorFromErrno(errno)};
    }
    const std::vector<TerminalState> terminals = SaveTerminals(request);
    const std::vector<int> handed = TerminalsToHandOver(request);

    // As a shell waits for a command: Ctrl-C and Ctrl-\ are the child's, not the door's.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    struct sigaction oldInt {};
    struct sigaction oldQuit {};
    sigaction(SIGINT, &ignore, &oldInt);
    sigaction(SIGQUIT, &ignore, &oldQuit);
    // The child's end and a hang-up stay blocked except inside the wait, so neither can slip in
    // between looking at the flags and starting to wait. SIGTTOU stays blocked throughout: the
    // terminal changes hands while the door is not its foreground group.
    struct sigaction noteChild {};
    noteChild.sa_handler = NoteChildEnded;
    sigemptyset(&noteChild.sa_mask);
    noteChild.sa_flags = SA_NOCLDSTOP;
    struct sigaction oldChild {};
    sigaction(SIGCHLD, &noteChild, &oldChild);
    sigset_t waited;
    sigemptyset(&waited);
    sigaddset(&waited, SIGCHLD);
    sigaddset(&waited, SIGHUP);
    sigaddset(&waited, SIGTERM);
    sigaddset(&waited, SIGTTOU);
    sigset_t oldMask;
    sigprocmask(SIG_BLOCK, &waited, &oldMask);
    sigset_t whileWaiting = oldMask;
    sigdelset(&whileWaiting, SIGCHLD);
    sigaddset(&whileWaiting, SIGTTOU);

    const pid_t child = fork();
    if (child == 0) {
        close(report[0]);
        StartChild(request, argv.data(), envp.data(), report[1], oldInt, oldQuit, maxDescriptor,
                   handed);
    }
    const int forkError = errno;
    close(report[1]);

    platform::ProcessEnd end{Kind::NotStarted, DosLoadErrorFromErrno(forkError)};
    if (child > 0) {
        setpgid(child, child); // fails harmlessly once the child has done it and exec'd
        for (const int fd : handed) {
            tcsetpgrp(fd, child);
        }
        end = {Kind::Exited, 0};
        int execError = 0;
        ssize_t got;
        do {
            got = read(report[0], &execError, sizeof execError);
        } while (got < 0 && errno == EINTR);

        int status = 0;
        bool reaped = false;
        std::size_t steps = 0; // of EndingSteps taken
        bool watching = request.HangupWatch >= 0;
        bool lineGone = false;
        auto nextStep = Now();
        for (;;) {
            if (!reaped) {
                const pid_t done = waitpid(child, &status, WNOHANG);
                if (done == child) {
                    reaped = true;
                } else if (done < 0 && errno != EINTR) {
                    status = -1; // reaped elsewhere: the way it ended is not known
                    reaped = true;
                }
            }
            // Without a hang-up what the child left running in its group is its own affair;
            // after one, nothing of it may keep the caller's line.
            if (reaped && (steps == 0 || steps == EndingSteps.size() || !GroupLeft(child))) {
                break;
            }
            // A child that not even SIGKILL ends in time (one the door may not signal, or one
            // stuck in the kernel) must not hold the door past the hang-up's deadline.
            if (!reaped && steps == EndingSteps.size() && Now() >= nextStep) {
                status = -1;
                break;
            }
            if ((steps > 0 || HangupSignalled() || lineGone) && steps < EndingSteps.size() &&
                Now() >= nextStep) {
                SignalGroup(child, EndingSteps[steps].Signal);
                nextStep = Now() + EndingSteps[steps].Grace;
                ++steps;
                continue;
            }
            timespec limit{};
            const bool timed = steps > 0;
            if (timed) {
                const auto left =
                    std::max(std::chrono::duration_cast<std::chrono::nanoseconds>(nextStep - Now()),
                             std::chrono::nanoseconds(0));
                limit.tv_sec = static_cast<time_t>(left.count() / 1000000000);
                limit.tv_nsec = static_cast<long>(left.count() % 1000000000);
            }
            // A wait for the child's end, a hang-up signal, the caller's line closing or the
            // next step's time. Only the line's end wakes it, never what the caller sends.
            pollfd line{watching ? request.HangupWatch : -1, LineClosed, 0};
            if (ppoll(&line, 1, timed ? &limit : nullptr, &whileWaiting) > 0) {
                lineGone = (line.revents & (POLLHUP | POLLERR | LineClosed)) != 0;
                watching = false; // it stays closed: polled again, it would wake the wait at once
            }
        }
        if (steps > 0) {
            std::string how =
                std::string("hang-up: ended by ") + SignalName(EndingSteps[steps - 1].Signal);
            for (std::size_t i = 0; i + 1 < steps; ++i) {
                how +=
                    (i == 0 ? " after " : " and ") + std::string(SignalName(EndingSteps[i].Signal));
            }
            platform::LogEvent(how + ": " + CommandText(request));
        }
        if (got == static_cast<ssize_t>(sizeof execError)) {
            end = {Kind::NotStarted, DosLoadErrorFromErrno(execError)};
        } else if (status != -1 && WIFEXITED(status)) {
            end = {Kind::Exited, WEXITSTATUS(status)};
        } else if (status != -1 && WIFSIGNALED(status)) {
            const int signal = WTERMSIG(status);
            end = {signal == SIGINT ? Kind::Interrupted : Kind::Signalled, signal};
        }
    }
    sigaction(SIGCHLD, &oldChild, nullptr);
    RestoreTerminals(terminals); // SIGTTOU still blocked: the door takes its terminal back
    sigprocmask(SIG_SETMASK, &oldMask, nullptr);
    close(report[0]);
    sigaction(SIGINT, &oldInt, nullptr);
    sigaction(SIGQUIT, &oldQuit, nullptr);
    return end;
}

} // namespace posix
