/*
 * Starts a number of door processes, each joined to its own caller through a loopback TCP
 * connection, then watches, signals and reaps them. The constructor makes the connection, forks
 * and execs the door with its end of the socket as descriptor 3, and keeps the caller's end. From
 * then on a door's index selects both its entry in doors and its pidfd, and Ended records whether
 * its pid has been reaped, which decides if the pid may still be signalled or waited for. Free
 * functions beside the class build the sample BBS, move bytes over the sockets, read process
 * figures from /proc and parse the benchmarks' command lines.
 */
#include "bench/DoorFarm.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace bench {
namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void Fail(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

// The search resumes behind the inserted text, so a replacement that itself contains the pattern
// is not expanded again. For door 1, "--log=door{n}.log" becomes "--log=door1.log".
std::string Replace(std::string text, std::string_view from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// A listener on 127.0.0.1 at a port of the kernel's choosing, and its address.
int Listen(sockaddr_in& address) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        Fail("socket");
    }
    address = sockaddr_in{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The zeroed address asks for port 0, which lets bind pick a free port; getsockname then
    // writes the chosen port back into address, where Connection needs it.
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(fd, SOMAXCONN) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        close(fd);
        Fail("loopback listener");
    }
    return fd;
}

// Both ends of one loopback TCP connection: the caller's, and the one the door gets.
std::pair<int, int> Connection(int listener, const sockaddr_in& address) {
    // The connect finishes against the listener's backlog before anything accepts, so one thread
    // can do both halves in turn. With one connection pending at a time, the accept returns the
    // peer of this very caller. Both ends are close-on-exec, which keeps doors started later from
    // inheriting them.
    const int caller = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (caller < 0 ||
        connect(caller, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        Fail("connect to the loopback listener");
    }
    const int door = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (door < 0) {
        Fail("accept");
    }
    // A caller's key goes out at once, as a terminal's does.
    const int one = 1;
    (void)setsockopt(caller, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return {caller, door};
}

void CopyFile(const std::string& from, const std::string& to) {
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    out << in.rdbuf();
    // Inserting an empty stream buffer sets the fail bit on out, so an empty source file is
    // reported as a failure too.
    if (!in || !out) {
        throw std::runtime_error("cannot copy " + from + " to " + to);
    }
}

// Bbs/NODE<n> with its own EXITINFO.BBS and links to the rest of the BBS folder.
std::string NodeDirectory(const std::string& bbs, std::size_t n) {
    const std::string dir = bbs + "/NODE" + std::to_string(n);
    // A directory left by an earlier farm is used again: existing links are kept, while
    // EXITINFO.BBS is copied afresh.
    if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
        Fail("mkdir " + dir);
    }
    DIR* d = opendir(bbs.c_str());
    if (d == nullptr) {
        Fail("opendir " + bbs);
    }
    while (const dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        // Leaving out every name that starts with NODE keeps node directories from linking to one
        // another or to themselves.
        if (name == "." || name == ".." || name.rfind("NODE", 0) == 0) {
            continue;
        }
        const std::string target = dir + "/" + name;
        if (name == "EXITINFO.BBS") {
            // The link text is resolved from the directory that holds the link, so "../" plus the
            // name leads back to the BBS folder even when bbs is a relative path.
            CopyFile(bbs + "/" + name, target);
        } else if (symlink(("../" + name).c_str(), target.c_str()) != 0 && errno != EEXIST) {
            closedir(d);
            Fail("symlink " + target);
        }
    }
    closedir(d);
    return dir;
}

// Gives -1 where the headers or the running kernel do not have the call; WaitFor then falls back
// to looking at short intervals.
int PidDescriptor(pid_t pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    return -1;
#endif
}

std::string ReadProc(pid_t pid, const char* file) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Reads the number after the first occurrence of name; strtol skips the blanks between them.
// Callers put a newline in front of the name to tie it to the start of a line: without it,
// "voluntary_ctxt_switches:" would also match inside "nonvoluntary_ctxt_switches:".
long Field(const std::string& text, std::string_view name) {
    const std::size_t at = text.find(name);
    if (at == std::string::npos) {
        return -1;
    }
    return std::strtol(text.c_str() + at + name.size(), nullptr, 10);
}

} // namespace

DoorFarm::DoorFarm(DoorFarmOptions options) {
    // Three descriptors a door (caller, pidfd, monitor) beside our own.
    rlimit files{};
    // An unprivileged process may raise its soft limit up to the hard one. If that fails the farm
    // carries on, and a shortage shows up later as a failed socket call.
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        (void)setrlimit(RLIMIT_NOFILE, &files);
    }
    socketDirectory = options.SocketDirectory;
    if (socketDirectory.empty()) {
        std::string pattern = "/tmp/trevolan-farm.XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) {
            Fail("mkdtemp");
        }
        socketDirectory = pattern;
        ownSocketDirectory = true;
    }
    sockaddr_in address{};
    const int listener = Listen(address);
    const std::string link = options.Link == "telnet" ? "--link=telnet:3" : "--link=fd:3";
    doors.reserve(options.Count);
    try {
        for (std::size_t n = 0; n < options.Count; ++n) {
            FarmDoor door;
            door.WorkingDirectory =
                options.NodeDirectories ? NodeDirectory(options.Bbs, n) : options.Bbs;
            // Runs before the fork, so whatever it writes into the node's directory is in place
            // when the door starts.
            if (options.PrepareNode) {
                options.PrepareNode(n, door.WorkingDirectory);
            }
            door.SysopSocket = socketDirectory + "/door" + std::to_string(n) + ".sock";
            const auto [caller, doorEnd] = Connection(listener, address);
            door.Caller = caller;
            std::vector<std::string> args{options.Door, link, "--local=none",
                                          "--sysop-socket=" + door.SysopSocket};
            for (const std::string& a : options.Arguments) {
                args.push_back(Replace(a, "{n}", std::to_string(n)));
            }
            // argv points into the strings of args, so args must be complete before this loop and
            // must not change until the exec.
            std::vector<char*> argv;
            for (std::string& a : args) {
                argv.push_back(a.data());
            }
            argv.push_back(nullptr);
            const pid_t pid = fork();
            if (pid < 0) {
                close(doorEnd);
                Fail("fork");
            }
            if (pid == 0) {
                // Only async-signal-safe calls between fork and exec.
                const int null = open("/dev/null", O_RDWR);
                if (chdir(door.WorkingDirectory.c_str()) != 0 || null < 0 ||
                    dup2(doorEnd, 3) != 3 || dup2(null, 0) != 0 || dup2(null, 1) != 1 ||
                    dup2(null, 2) != 2) {
                    _exit(126);
                }
                // dup2 gives a new descriptor without the close-on-exec flag, but does nothing
                // when both numbers are equal. A socket that already is descriptor 3 would keep
                // the flag and be closed by the exec, so it is cleared by hand.
                if (doorEnd == 3) {
                    (void)fcntl(3, F_SETFD, 0);
                }
                setenv("RA", options.Bbs.c_str(), 1);
                execv(argv[0], argv.data());
                _exit(127);
            }
            // The parent must let go of the door's end; otherwise the connection would stay open
            // after the door has died, and the caller would never see the end of the stream.
            close(doorEnd);
            door.Pid = pid;
            // Both vectors grow together, so that index n means the same door in each.
            pidfds.push_back(PidDescriptor(pid));
            doors.push_back(std::move(door));
        }
    } catch (...) {
        // A constructor that throws gets no destructor call, so the doors already started are
        // ended here before the error goes on.
        close(listener);
        Stop();
        throw;
    }
    close(listener);
}

DoorFarm::~DoorFarm() {
    Stop();
}

// Can be called again without effect, since each step clears what it has released. Only doors not
// yet reaped are killed: once a pid has been waited for, the kernel may give it to another
// process.
void DoorFarm::Stop() {
    for (std::size_t n = 0; n < doors.size(); ++n) {
        if (!doors[n].Ended) {
            kill(doors[n].Pid, SIGKILL);
            int status = 0;
            (void)waitpid(doors[n].Pid, &status, 0);
            doors[n].Ended = true;
        }
        for (int* fd : {&doors[n].Caller, &doors[n].Monitor}) {
            if (*fd >= 0) {
                close(*fd);
                *fd = -1;
            }
        }
    }
    for (const int fd : pidfds) {
        if (fd >= 0) {
            close(fd);
        }
    }
    pidfds.clear();
    // A killed door cannot remove its socket file, and rmdir only takes an empty directory, so the
    // files go first. In a directory the caller supplied, they are left alone.
    if (ownSocketDirectory) {
        for (const FarmDoor& door : doors) {
            unlink(door.SysopSocket.c_str());
        }
        rmdir(socketDirectory.c_str());
        ownSocketDirectory = false;
    }
    doors.clear();
}

int DoorFarm::AttachMonitor(std::size_t n, std::chrono::milliseconds limit) {
    FarmDoor& door = doors[n];
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path and its closing null must both fit into sun_path, so a path exactly as long as the
    // array is refused.
    if (door.SysopSocket.size() >= sizeof address.sun_path) {
        return -1;
    }
    std::memcpy(address.sun_path, door.SysopSocket.c_str(), door.SysopSocket.size() + 1);
    const auto deadline = Clock::now() + limit;
    for (;;) {
        // Each try takes a new socket, because the state of one whose connect failed is not
        // specified. The connect comes before the deadline check, so even a limit of zero gets one
        // try.
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            return -1;
        }
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            if (door.Monitor >= 0) {
                close(door.Monitor);
            }
            door.Monitor = fd;
            return fd;
        }
        close(fd);
        // A door that has ended will never listen, so its end stops the retries at once.
        if (Clock::now() >= deadline || Reap(n)) {
            return -1;
        }
        // The door makes its socket early in its start-up: a few milliseconds.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

void DoorFarm::HangUp(std::size_t n) {
    if (doors[n].Caller >= 0) {
        close(doors[n].Caller);
        // The -1 keeps Stop from closing a number that may by then belong to another descriptor.
        doors[n].Caller = -1;
    }
}

void DoorFarm::Signal(std::size_t n, int signal) {
    // A door that has died but is not yet reaped still holds its pid, so the signal cannot reach a
    // stranger.
    if (!doors[n].Ended) {
        kill(doors[n].Pid, signal);
    }
}

void DoorFarm::SignalAll(int signal) {
    for (std::size_t n = 0; n < doors.size(); ++n) {
        Signal(n, signal);
    }
}

bool DoorFarm::Reap(std::size_t n) {
    FarmDoor& door = doors[n];
    if (door.Ended) {
        return true;
    }
    int status = 0;
    // With WNOHANG the call returns 0 while the door runs, which counts as not ended, as does an
    // error.
    if (waitpid(door.Pid, &status, WNOHANG) != door.Pid) {
        return false;
    }
    door.Ended = true;
    // A door that exits with 6 gives 6; one ended by SIGKILL, signal 9, gives 128 + 9 = 137.
    door.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (n < pidfds.size() && pidfds[n] >= 0) {
        close(pidfds[n]);
        pidfds[n] = -1;
    }
    return true;
}

bool DoorFarm::Wait(std::size_t n, std::chrono::milliseconds limit) {
    return WaitFor({n}, limit);
}

bool DoorFarm::WaitAll(std::chrono::milliseconds limit) {
    std::vector<std::size_t> all(doors.size());
    for (std::size_t n = 0; n < all.size(); ++n) {
        all[n] = n;
    }
    return WaitFor(all, limit);
}

// Every round reaps first and builds the poll list anew, as Reap closes the pidfds of ended doors.
// The deadline is looked at only after that, so a limit of zero still reports doors that have
// already ended.
bool DoorFarm::WaitFor(const std::vector<std::size_t>& which, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
        std::vector<pollfd> waiting;
        bool withoutPidfd = false;
        for (const std::size_t n : which) {
            if (Reap(n)) {
                continue;
            }
            if (n < pidfds.size() && pidfds[n] >= 0) {
                waiting.push_back(pollfd{pidfds[n], POLLIN, 0});
            } else {
                withoutPidfd = true;
            }
        }
        if (waiting.empty() && !withoutPidfd) {
            return true;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            return false;
        }
        // A pidfd turns readable when its process ends; without one, look every millisecond.
        const int wait = withoutPidfd ? 1 : static_cast<int>(std::min<long>(left.count(), INT_MAX));
        (void)poll(waiting.data(), waiting.size(), wait);
    }
}

void MakeSampleBbs(const std::string& sourceDirectory, const std::string& hostFileTool,
                   const std::string& dir, int speed) {
    const pid_t pid = fork();
    if (pid < 0) {
        Fail("fork");
    }
    if (pid == 0) {
        // Only the script's standard output is silenced; its error messages still reach the
        // terminal.
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0) {
            dup2(null, 1);
        }
        const std::string script = sourceDirectory + "/demo/make-node";
        const std::string speedText = std::to_string(speed);
        execl(script.c_str(), script.c_str(), hostFileTool.c_str(), dir.c_str(), speedText.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    // A failed exec exits with 127, so a missing script ends in the same exception as a script
    // that fails.
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error("demo/make-node could not make the sample BBS in " + dir);
    }
}

bool ReadUntil(int fd, std::string_view text, std::chrono::milliseconds limit, std::string& got,
               std::size_t from) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
        // The whole stretch after from is searched each round, so a text split over two reads is
        // still found. Text already in got succeeds without reading.
        if (got.find(text, std::min(from, got.size())) != std::string::npos) {
            return true;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            return false;
        }
        pollfd p{fd, POLLIN, 0};
        // A timeout and an interrupted poll both go back to the top, where the clock decides
        // whether to go on.
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) {
            continue;
        }
        if (Drain(fd, &got) < 0) {
            return got.find(text, std::min(from, got.size())) != std::string::npos;
        }
    }
}

long Drain(int fd, std::string* got) {
    long total = 0;
    char buffer[65536];
    for (;;) {
        const ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) {
            total += n;
            if (got != nullptr) {
                got->append(buffer, static_cast<std::size_t>(n));
            }
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
            // Bytes read just before the end are reported first; the next call finds nothing more
            // and returns -1.
            return total > 0 ? total : -1;
        }
        return total;
    }
}

bool SendAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return; without it SIGPIPE
        // would by default end the whole benchmark. A send may take only part of the bytes, hence
        // the loop.
        const ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::chrono::microseconds ProcessCpu(pid_t pid) {
    // schedstat counts nanoseconds on the processor; stat only clock ticks.
    const std::string sched = ReadProc(pid, "schedstat");
    if (!sched.empty()) {
        return std::chrono::microseconds(std::strtoll(sched.c_str(), nullptr, 10) / 1000);
    }
    const std::string stat = ReadProc(pid, "stat");
    // The process name stands in parentheses and may itself hold blanks or a ')', so counting
    // starts after the last one. Two characters on is field 3; skipping fields 3 to 13 leaves user
    // and system time, fields 14 and 15. At 100 ticks a second, 250 ticks make 2,500,000
    // microseconds.
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) {
        return std::chrono::microseconds(-1);
    }
    std::istringstream fields(stat.substr(close + 2));
    std::string skip;
    for (int i = 3; i < 14; ++i) {
        fields >> skip;
    }
    long long user = 0;
    long long system = 0;
    fields >> user >> system;
    return std::chrono::microseconds((user + system) * 1000000 / sysconf(_SC_CLK_TCK));
}

long ProportionalSetKb(pid_t pid) {
    return Field(ReadProc(pid, "smaps_rollup"), "\nPss:");
}

long VoluntarySwitches(pid_t pid) {
    return Field(ReadProc(pid, "status"), "\nvoluntary_ctxt_switches:");
}

std::vector<std::string> ParseBenchOptions(int argc, char** argv,
                                           const std::vector<BenchOption>& options,
                                           std::string_view usage) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--") {
            return {argv + i + 1, argv + argc};
        }
        const auto option = std::find_if(options.begin(), options.end(), [&a](const auto& o) {
            // A name ending in '=' matches as a prefix and the rest becomes its value; a switch
            // must match in full, which leaves an empty value.
            return o.Name.ends_with('=') ? a.starts_with(o.Name) : a == o.Name;
        });
        try {
            if (option == options.end()) {
                // An unknown argument is thrown as the same kind of error that a failed number
                // conversion gives, so both end in the one usage message.
                throw std::invalid_argument(a);
            }
            option->Take(a.substr(option->Name.size()));
        } catch (const std::logic_error&) { // std::stoul and the like on a value that is no number
            std::fprintf(stderr, "usage: %.*s\n", static_cast<int>(usage.size()), usage.data());
            std::exit(2);
        }
    }
    return {};
}

} // namespace bench
