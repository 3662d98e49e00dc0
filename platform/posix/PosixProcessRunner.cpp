#include "platform/posix/PosixProcessRunner.h"

#include "platform/FileView.h"
#include "platform/posix/Descriptors.h"
#include "platform/posix/PosixFileView.h"
#include "platform/posix/Signals.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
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

std::vector<TerminalState> SaveTerminals(const std::array<int, 3>& streams) {
    std::vector<TerminalState> saved;
    for (const int fd : streams) {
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
                             const struct sigaction& oldQuit, long maxDescriptor) {
    auto fail = [reportFd](int error) {
        (void)WriteAll(reportFd, &error, sizeof error); // plain writes: safe before the exec
        _exit(127);
    };

    sigaction(SIGINT, &oldInt, nullptr);
    sigaction(SIGQUIT, &oldQuit, nullptr);
    // The door ignores SIGPIPE for its own sake; its child starts with the usual handling.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(SIGPIPE, &dfl, nullptr);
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
    const std::vector<TerminalState> terminals = SaveTerminals(request.Streams);

    // As a shell waits for a command: Ctrl-C and Ctrl-\ are the child's, not the door's.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    struct sigaction oldInt {};
    struct sigaction oldQuit {};
    sigaction(SIGINT, &ignore, &oldInt);
    sigaction(SIGQUIT, &ignore, &oldQuit);
    // The child's end and a hang-up stay blocked except inside sigsuspend, so neither can slip
    // in between looking at the flags and starting to wait.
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
    sigset_t oldMask;
    sigprocmask(SIG_BLOCK, &waited, &oldMask);
    sigset_t whileWaiting = oldMask;
    sigdelset(&whileWaiting, SIGCHLD);

    const pid_t child = fork();
    if (child == 0) {
        close(report[0]);
        StartChild(request, argv.data(), envp.data(), report[1], oldInt, oldQuit, maxDescriptor);
    }
    const int forkError = errno;
    close(report[1]);

    platform::ProcessEnd end{Kind::NotStarted, DosLoadErrorFromErrno(forkError)};
    if (child > 0) {
        end = {Kind::Exited, 0};
        int execError = 0;
        ssize_t got;
        do {
            got = read(report[0], &execError, sizeof execError);
        } while (got < 0 && errno == EINTR);

        int status = 0;
        bool passedHangup = false;
        for (;;) {
            const pid_t done = waitpid(child, &status, WNOHANG);
            if (done == child) {
                break;
            }
            if (done < 0 && errno != EINTR) {
                status = -1; // reaped elsewhere: the way it ended is not known
                break;
            }
            if (!passedHangup && HangupSignalled()) {
                kill(child, SIGHUP);
                passedHangup = true;
            }
            sigsuspend(&whileWaiting);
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
    sigprocmask(SIG_SETMASK, &oldMask, nullptr);
    close(report[0]);
    sigaction(SIGINT, &oldInt, nullptr);
    sigaction(SIGQUIT, &oldQuit, nullptr);
    RestoreTerminals(terminals);
    return end;
}

} // namespace posix
