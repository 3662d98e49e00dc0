/*
 * Helpers for tests that need real processes, terminals and sockets. RunProgram starts a child,
 * gathers its two output streams through pipes and reports how it ended; the others read files and
 * terminals, look up a process in /proc, or open loopback connections. Descriptors that are
 * returned belong to the caller.
 */
#include "tests/support/Spawn.h"

#include "platform/posix/Links.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace support {

// The program needs a full path in argv[0], as execve does not search PATH. If the pipes cannot be
// made, the result is empty and nothing is started.
ProgramResult RunProgram(const std::vector<std::string>& argv,
                         const std::vector<std::string>& environment,
                         const std::string& workingDirectory) {
    int out[2];
    int err[2];
    // Close-on-exec removes the original pipe ends from the child; the copies dup2 makes on 1 and
    // 2 do not inherit the flag and stay open.
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
        return {};
    }
    std::vector<char*> args;
    for (const auto& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    std::vector<char*> env;
    for (const auto& e : environment) {
        env.push_back(const_cast<char*>(e.c_str()));
    }
    env.push_back(nullptr);

    const pid_t pid = fork();
    if (pid == 0) {
        const int devnull = open("/dev/null", O_RDONLY);
        dup2(devnull, 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        if (chdir(workingDirectory.c_str()) != 0) {
            // _exit skips the exit handlers and buffered output that the child inherited from the
            // test.
            _exit(127);
        }
        execve(args[0], args.data(), env.data());
        _exit(127);
    }
    // As long as the parent held these write ends, reading would never reach the end of the
    // stream.
    close(out[1]);
    close(err[1]);
    ProgramResult result;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    int open = 2;
    while (open > 0) {
        // The 30 seconds start again with each piece of output, so they limit silence and not the
        // whole run.
        if (poll(fds, 2, 30000) <= 0) {
            break; // a hung program fails the test through its exit code
        }
        for (auto& f : fds) {
            if (f.fd < 0 || (f.revents & (POLLIN | POLLHUP)) == 0) {
                continue;
            }
            char buffer[4096];
            const ssize_t n = read(f.fd, buffer, sizeof buffer);
            if (n <= 0) {
                close(f.fd);
                // poll passes over negative descriptors, so the other pipe can still be read
                // alone.
                f.fd = -1;
                --open;
                continue;
            }
            (f.fd == out[0] ? result.Stdout : result.Stderr)
                .append(buffer, static_cast<std::size_t>(n));
        }
    }
    // A pipe is still open only if the loop gave up, and then the child is killed so that waitpid
    // returns.
    for (auto& f : fds) {
        if (f.fd >= 0) {
            close(f.fd);
            kill(pid, SIGKILL);
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // Death by a signal is reported as a negative number: SIGKILL, which is 9, gives -9.
    result.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    return result;
}

// The script runs in /, so a relative dir would be taken from there.
ProgramResult MakeSampleNode(const std::string& dir, const std::string& speed) {
    return RunProgram({std::string(TREVOLAN_SOURCE_DIR) + "/demo/make-node",
                       TREVOLAN_HOSTFILE_BINARY, dir, speed},
                      {"PATH=/usr/bin:/bin"}, "/");
}

// A file that cannot be opened reads as empty text.
std::string ReadTextFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Returns after waitMs without new data, at a hang-up or on a read error; each piece that arrives
// starts the wait again.
std::string ReadAvailable(int fd, int waitMs) {
    std::string out;
    pollfd p{fd, POLLIN, 0};
    while (poll(&p, 1, waitMs) > 0) {
        char buffer[65536];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) {
            break;
        }
        out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
}

// On failure the answer is -1 and slaveName is left as it was.
int OpenPseudoTerminal(std::string& slaveName) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0) {
        return -1;
    }
    if (grantpt(master) != 0 || unlockpt(master) != 0) {
        close(master);
        return -1;
    }
    slaveName = ptsname(master);
    return master;
}

long CpuTicks(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    // The name in parentheses may hold blanks; the fields after it are counted from there:
    // state is the 3rd field, utime the 14th, stime the 15th.
    const auto close = text.rfind(')');
    if (close == std::string::npos) {
        return -1;
    }
    // Skips the parenthesis and the blank after it, so the first field read is number 3.
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    long ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i >= 14) {
            ticks += std::stol(field);
        }
    }
    return ticks;
}

// Gives -1 when the process or the line is not there.
long VoluntarySwitches(int pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0) {
            return std::stol(line.substr(line.find(':') + 1));
        }
    }
    return -1;
}

int FreePort() {
    std::string error;
    // Port 0 lets the system pick a free one, which getsockname then tells.
    const int fd = posix::ListenForCaller("127.0.0.1", 0, error);
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    // Closed again so that the caller can listen on the port itself.
    close(fd);
    return ntohs(a.sin_port);
}

// Gives -1 if nothing accepts connections on the port.
int ConnectLoopback(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

} // namespace support
