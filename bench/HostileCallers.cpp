// The built door on the sample BBS against callers who do not behave, each figure a bound the
// sysop relies on: under a flood from the caller (10 MB/s unless told), how long a monitor's
// attach, Alt-X, Alt-H and Alt-L take to act and the line's end to end the run, and the door's
// processor time meanwhile; with a caller who stops reading in the middle of a long screen (on a
// TCP socket, a pipe and a pseudo-terminal), how long a monitor's attach and Alt-H take, and how
// much of the screen the caller still gets after the stop key S.
// Usage: bench_hostile [--samples=N] [--flood-mbps=R] [--screen-kb=N] [--door=PATH]
#include "bench/DoorFarm.h"
#include "bench/Streams.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <pty.h>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

struct Options {
    int Samples = 10;
    double FloodMBps = 10;
    std::size_t ScreenKb = 4800;
    std::string Door = TREVOLAN_BINARY;
};

Options Parse(int argc, char** argv) {
    Options o;
    const std::string usage =
        "bench_hostile [--samples=N] [--flood-mbps=R] [--screen-kb=N] [--door=PATH]";
    // The door is run with the bench's own arguments, so none may follow "--".
    if (!bench::ParseBenchOptions(
             argc, argv,
             {{"--samples=", [&o](const std::string& v) { o.Samples = std::stoi(v); }},
              {"--flood-mbps=", [&o](const std::string& v) { o.FloodMBps = std::stod(v); }},
              {"--screen-kb=", [&o](const std::string& v) { o.ScreenKb = std::stoul(v); }},
              {"--door=", [&o](const std::string& v) { o.Door = v; }}},
             usage)
             .empty()) {
        std::fprintf(stderr, "usage: %s\n", usage.c_str());
        std::exit(2);
    }
    return o;
}

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

const std::string Down = "\x1b[B";
const std::string Enter = "\r";
const std::string Prompt = "TeR"; // the end of the prompt after a screen ("PReSS eNTeR")

std::string Key(int scan) {
    return std::string(1, '\0') + static_cast<char>(scan);
}
constexpr int AltH = 35;
constexpr int AltL = 38;
constexpr int AltX = 45;

// Milliseconds from now until fd is readable; -1 after the limit.
double MsUntilReadable(int fd, Clock::time_point from, milliseconds limit) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(limit.count())) <= 0) {
        return -1;
    }
    return Ms(Clock::now() - from);
}

int ConnectMonitor(const std::string& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// The caller's side of a flood: 'z' (a key the main menu passes over) at the rate, in 1 ms
// steps, while whatever the door sends is read and dropped.
class Flood {
public:
    Flood(int caller, double megabytesPerSecond) : fd(caller), rate(megabytesPerSecond * 1e6) {
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        thread = std::thread([this] { Run(); });
    }
    ~Flood() { Stop(); }
    Flood(const Flood&) = delete;
    Flood& operator=(const Flood&) = delete;
    void Stop() {
        stop = true;
        if (thread.joinable()) {
            thread.join();
        }
    }
    [[nodiscard]] double SentMB() const { return static_cast<double>(sent) / 1e6; }

private:
    void Run() {
        const std::vector<char> keys(64 * 1024, 'z');
        std::vector<char> sink(64 * 1024);
        const auto start = Clock::now();
        while (!stop) {
            const double due = rate * std::chrono::duration<double>(Clock::now() - start).count();
            while (static_cast<double>(sent) < due) {
                const auto want = std::min<std::size_t>(
                    keys.size(), static_cast<std::size_t>(due - static_cast<double>(sent)) + 1);
                const ssize_t n = send(fd, keys.data(), want, MSG_NOSIGNAL);
                if (n <= 0) {
                    break; // the door takes no more for now: the flood is as fast as it reads
                }
                sent += static_cast<std::size_t>(n);
            }
            while (recv(fd, sink.data(), sink.size(), 0) > 0) {
            }
            std::this_thread::sleep_for(milliseconds(1));
        }
    }

    int fd;
    double rate;
    std::atomic<bool> stop{false};
    std::atomic<std::size_t> sent{0};
    std::thread thread;
};

struct Figures {
    std::vector<double> Values;
    void Add(double v) { Values.push_back(v); }
    void Print(const char* what, const char* unit = "ms") const {
        std::vector<double> v = Values;
        std::sort(v.begin(), v.end());
        if (v.empty()) {
            std::printf("%-44s no figure\n", what);
            return;
        }
        const bool missed = v.front() < 0;
        std::printf("%-44s median %8.1f %s, max %8.1f %s (%zu samples)%s\n", what, v[v.size() / 2],
                    unit, v.back(), unit, v.size(), missed ? "  SOME NEVER CAME" : "");
    }
};

std::unique_ptr<bench::DoorFarm> StartDoor(const Options& options, const std::string& bbs) {
    bench::DoorFarmOptions o;
    o.Door = options.Door;
    o.Bbs = bbs;
    o.Arguments = {"--log=door.log"};
    auto farm = std::make_unique<bench::DoorFarm>(o);
    std::string got;
    if (!bench::ReadUntil((*farm)[0].Caller, "Log off", std::chrono::seconds(10), got)) {
        throw std::runtime_error("no main menu");
    }
    return farm;
}

// Writes all of bytes to fd (a socket, a pipe or a terminal).
void SendAny(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = write(fd, bytes.data(), bytes.size());
        if (n <= 0) {
            throw std::runtime_error("the door's line is gone");
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

// What waits on fd (a socket, a pipe or a terminal), appended to got.
void DrainAny(int fd, std::string& got) {
    char buffer[65536];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 0) <= 0 || (p.revents & POLLIN) == 0) {
            return;
        }
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) {
            return;
        }
        got.append(buffer, static_cast<std::size_t>(n));
    }
}

// Reads fd until got holds text or the limit passes.
bool ReadUntilAny(int fd, std::string_view text, milliseconds limit, std::string& got) {
    const auto deadline = Clock::now() + limit;
    while (got.find(text) == std::string::npos) {
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
        pollfd p{fd, POLLIN, 0};
        if (left.count() <= 0 ||
            (poll(&p, 1, static_cast<int>(left.count())) > 0 && (p.revents & POLLIN) == 0)) {
            return false;
        }
        DrainAny(fd, got);
    }
    return true;
}

// A monitor attaching while the caller floods: until its first byte of the screen.
double FloodAttach(bench::DoorFarm& farm) {
    const auto t0 = Clock::now();
    const int fd = ConnectMonitor(farm[0].SysopSocket);
    const double ms = fd < 0 ? -1 : MsUntilReadable(fd, t0, milliseconds(5000));
    if (fd >= 0) {
        farm[0].Monitor = fd;
    }
    return ms;
}

// A hot-key from the monitor until the door has ended with the code.
double HotKeyToEnd(bench::DoorFarm& farm, int scan, int code) {
    const std::string key = Key(scan);
    const auto t0 = Clock::now();
    if (!bench::SendAll(farm[0].Monitor, key)) {
        return -1;
    }
    if (!farm.Wait(0, milliseconds(30000)) || farm[0].ExitCode != code) {
        return -1;
    }
    return Ms(Clock::now() - t0);
}

// The sample BBS with today's news, the main menu's third entry shown with the stop key S, made
// long: afresh after each Alt-L, which locks the caller out.
void MakeBbs(const Options& options, const std::string& bbs) {
    bench::MakeSampleBbs(TREVOLAN_SOURCE_DIR, TREVOLAN_HOSTFILE_BINARY, bbs);
    std::string screen = bench::PlainLines(options.ScreenKb * 512) +
                         bench::AnsiArt(options.ScreenKb * 1024 - options.ScreenKb * 512);
    screen.resize(options.ScreenKb * 1024);
    if (screen.find(Prompt) != std::string::npos) {
        throw std::runtime_error("the generated screen holds the prompt's text");
    }
    std::ofstream(bbs + "/SCREENS/NEWS.ANS", std::ios::binary | std::ios::trunc) << screen;
}

void MeasureFlood(const Options& options, const std::string& bbs) {
    Figures attach, altX, altH, altL, lineEnd, cpu, accepted;
    for (int i = 0; i < options.Samples; ++i) {
        for (int which = 0; which < 4; ++which) {
            auto farm = StartDoor(options, bbs);
            const pid_t pid = (*farm)[0].Pid;
            Flood flood((*farm)[0].Caller, options.FloodMBps);
            std::this_thread::sleep_for(milliseconds(500)); // the kernel's buffers full
            const auto cpu0 = bench::ProcessCpu(pid);
            const auto t0 = Clock::now();
            std::this_thread::sleep_for(milliseconds(1000));
            cpu.Add(100.0 * static_cast<double>((bench::ProcessCpu(pid) - cpu0).count()) / 1e3 /
                    Ms(Clock::now() - t0));
            accepted.Add(flood.SentMB() / 1.5);
            attach.Add(FloodAttach(*farm));
            std::this_thread::sleep_for(milliseconds(100));
            switch (which) {
            case 0: altX.Add(HotKeyToEnd(*farm, AltX, 0)); break;
            case 1: altH.Add(HotKeyToEnd(*farm, AltH, 0)); break;
            case 2: altL.Add(HotKeyToEnd(*farm, AltL, 5)); break;
            case 3: {
                flood.Stop();
                const auto t1 = Clock::now();
                farm->HangUp(0);
                lineEnd.Add(farm->Wait(0, milliseconds(30000)) && (*farm)[0].ExitCode == 6
                                ? Ms(Clock::now() - t1)
                                : -1);
                break;
            }
            }
        }
        MakeBbs(options, bbs);
    }
    std::printf("flood of %.0f MB/s from the caller (TCP), main menu:\n", options.FloodMBps);
    accepted.Print("  flood the door took", "MB/s");
    cpu.Print("  door's processor time", "%");
    attach.Print("  monitor attach to its first byte");
    altX.Print("  Alt-X to the door's end (0)");
    altH.Print("  Alt-H to the door's end (0)");
    altL.Print("  Alt-L to the door's end (5)");
    lineEnd.Print("  line closed to the door's end (6)");
}

// A door whose caller is on pipes or a pseudo-terminal (--link=stdio), started here: the
// farm's callers are TCP sockets.
struct StdioDoor {
    pid_t Pid = -1;
    int ToDoor = -1;   // the caller's keys
    int FromDoor = -1; // what the caller is sent
    std::string Socket;

    StdioDoor(const Options& options, const std::string& bbs, bool terminal) {
        Socket = bbs + "/stdio.sock";
        unlink(Socket.c_str());
        int in[2] = {-1, -1};
        int out[2] = {-1, -1};
        int master = -1;
        int slave = -1;
        if (terminal) {
            if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
                throw std::runtime_error("openpty");
            }
        } else if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe");
        }
        Pid = fork();
        if (Pid == 0) {
            if (terminal) {
                setsid();
                dup2(slave, 0);
                dup2(slave, 1);
            } else {
                dup2(in[0], 0);
                dup2(out[1], 1);
            }
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 2);
            if (chdir(bbs.c_str()) != 0) {
                _exit(127);
            }
            setenv("RA", bbs.c_str(), 1);
            const std::string socketArgument = "--sysop-socket=" + Socket;
            execl(options.Door.c_str(), options.Door.c_str(), "--link=stdio", "--local=none",
                  socketArgument.c_str(), "--log=door.log", static_cast<char*>(nullptr));
            _exit(127);
        }
        if (terminal) {
            close(slave);
            ToDoor = master;
            FromDoor = master;
        } else {
            close(in[0]);
            close(out[1]);
            ToDoor = in[1];
            FromDoor = out[0];
        }
    }
    ~StdioDoor() {
        kill(Pid, SIGKILL);
        waitpid(Pid, nullptr, 0);
        close(ToDoor);
        if (FromDoor != ToDoor) {
            close(FromDoor);
        }
    }
    StdioDoor(const StdioDoor&) = delete;
    StdioDoor& operator=(const StdioDoor&) = delete;
};

// The caller asks for the long screen (the main menu's third entry), reads nothing for a second,
// sends S and then reads: every byte before the prompt was still to be seen when S was sent.
// On a socket, inCallerBuffer is how much of it had reached the caller's own receive buffer
// already (in flight, not unsent).
long StopKeyOverrun(int toDoor, int fromDoor, bool atMenu, long* inCallerBuffer = nullptr) {
    std::string got;
    if (!atMenu && !ReadUntilAny(fromDoor, "Log off", milliseconds(10000), got)) {
        throw std::runtime_error("no main menu");
    }
    SendAny(toDoor, Down);
    std::this_thread::sleep_for(milliseconds(200));
    SendAny(toDoor, Down);
    std::this_thread::sleep_for(milliseconds(700));
    DrainAny(fromDoor, got);
    SendAny(toDoor, Enter);
    std::this_thread::sleep_for(milliseconds(1000));
    if (inCallerBuffer != nullptr) {
        int queued = 0;
        *inCallerBuffer = ioctl(fromDoor, FIONREAD, &queued) == 0 ? queued : -1;
    }
    SendAny(toDoor, "S");
    std::string after;
    if (!ReadUntilAny(fromDoor, Prompt, milliseconds(60000), after)) {
        return -1;
    }
    return static_cast<long>(after.find(Prompt));
}

// With the caller not reading in the middle of the long screen: a monitor's attach, then Alt-H.
void StalledKeys(int toDoor, int fromDoor, const std::string& socket, pid_t pid, bool atMenu,
                 Figures& attach, Figures& altH) {
    std::string got;
    if (!atMenu && !ReadUntilAny(fromDoor, "Log off", milliseconds(10000), got)) {
        throw std::runtime_error("no main menu");
    }
    SendAny(toDoor, Down);
    std::this_thread::sleep_for(milliseconds(200));
    SendAny(toDoor, Down);
    std::this_thread::sleep_for(milliseconds(700));
    DrainAny(fromDoor, got);
    SendAny(toDoor, Enter);
    std::this_thread::sleep_for(milliseconds(1000));
    const auto t0 = Clock::now();
    const int monitor = ConnectMonitor(socket);
    attach.Add(monitor < 0 ? -1 : MsUntilReadable(monitor, t0, milliseconds(5000)));
    std::this_thread::sleep_for(milliseconds(100));
    const std::string key = Key(AltH);
    const auto t1 = Clock::now();
    bench::SendAll(monitor, key);
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    altH.Add(MsUntilReadable(pidfd, t1, milliseconds(30000)) >= 0 ? Ms(Clock::now() - t1) : -1);
    close(pidfd);
    close(monitor);
}

void MeasureStalled(const Options& options, const std::string& bbs) {
    Figures overrunTcp, unsentTcp, overrunPipe, overrunPty, attachTcp, attachPipe, altHTcp,
        altHPipe;
    for (int i = 0; i < options.Samples; ++i) {
        {
            auto farm = StartDoor(options, bbs);
            const int caller = (*farm)[0].Caller;
            long received = 0;
            const long overrun = StopKeyOverrun(caller, caller, true, &received);
            overrunTcp.Add(static_cast<double>(overrun) / 1024.0);
            unsentTcp.Add(static_cast<double>(overrun - received) / 1024.0);
        }
        {
            auto farm = StartDoor(options, bbs);
            const int caller = (*farm)[0].Caller;
            StalledKeys(caller, caller, (*farm)[0].SysopSocket, (*farm)[0].Pid, true, attachTcp,
                        altHTcp);
        }
        {
            StdioDoor door(options, bbs, false);
            overrunPipe.Add(static_cast<double>(StopKeyOverrun(door.ToDoor, door.FromDoor, false)) /
                            1024.0);
        }
        {
            StdioDoor door(options, bbs, false);
            StalledKeys(door.ToDoor, door.FromDoor, door.Socket, door.Pid, false, attachPipe,
                        altHPipe);
        }
        {
            StdioDoor door(options, bbs, true);
            overrunPty.Add(static_cast<double>(StopKeyOverrun(door.ToDoor, door.FromDoor, false)) /
                           1024.0);
        }
    }
    std::printf("caller who stops reading in a %zu KB screen:\n", options.ScreenKb);
    overrunTcp.Print("  TCP: screen bytes after the stop key", "KB");
    unsentTcp.Print("  TCP: of them not in the caller's buffer", "KB");
    overrunPipe.Print("  pipe: screen bytes after the stop key", "KB");
    overrunPty.Print("  PTY: screen bytes after the stop key", "KB");
    attachTcp.Print("  TCP: monitor attach to its first byte");
    altHTcp.Print("  TCP: Alt-H to the door's end");
    attachPipe.Print("  pipe: monitor attach to its first byte");
    altHPipe.Print("  pipe: Alt-H to the door's end");
}

} // namespace

int main(int argc, char** argv) try {
    const Options options = Parse(argc, argv);
    signal(SIGPIPE, SIG_IGN);
    std::string bbs = "/tmp/trevolan-hostile.XXXXXX";
    if (mkdtemp(bbs.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    MakeBbs(options, bbs);
    std::printf("bench_hostile %s; %u CPUs, door %s\n", __DATE__,
                std::thread::hardware_concurrency(), options.Door.c_str());
    if (std::getenv("HOSTILE_SKIP_FLOOD") == nullptr) {
        MeasureFlood(options, bbs);
    }
    MeasureStalled(options, bbs);
    (void)std::system(("rm -rf '" + bbs + "'").c_str());
    return 0;
} catch (const std::exception& e) {
    std::fprintf(stderr, "bench_hostile: %s\n", e.what());
    return 1;
}
