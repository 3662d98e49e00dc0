// The built door on the sample BBS with a caller on a loopback socket and a sysop monitor, each
// figure beside its peer in the same run: idle processor time, wake-ups, system calls and bytes
// in the main menu, a browser and a prompt (beside `sleep`); a screen file's throughput and writes
// per KB (beside `cat` into the same kind of socket); key-to-redraw latency in the main menu; the
// monitor's bytes while the screen scrolls (beside the caller's); then bench/startup.
// Usage: bench_session [--idle=SECONDS] [--samples=N] [--screen-kb=N] [--throughput-kb=N]
//                      [--door=PATH] [--no-strace]
//                      [--no-startup] [-- DOOR-ARGS...]
#include "bench/DoorFarm.h"
#include "bench/Streams.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A flag that is not given leaves its default. ScreenKb sizes the screen for the monitor's figure
// and ThroughputKb the longer one that is set beside cat.
struct Options {
    // Also sets the traced stretch, which runs half as long: 10 gives 10 s of counters, then 5 s
    // under strace.
    double IdleSeconds = 10;
    int Samples = 200;
    std::size_t ScreenKb = 33;
    std::size_t ThroughputKb = 8192;
    std::string Door = TREVOLAN_BINARY;
    bool Strace = true;
    bool StartUp = true;
    std::vector<std::string> DoorArguments;
};

Options Parse(int argc, char** argv) {
    Options o;
    // The handlers fill o while the arguments are parsed. What ParseBenchOptions returns is handed
    // on to the door by Session.
    o.DoorArguments = bench::ParseBenchOptions(
        argc, argv,
        {{"--idle=", [&o](const std::string& v) { o.IdleSeconds = std::stod(v); }},
         {"--samples=", [&o](const std::string& v) { o.Samples = std::stoi(v); }},
         {"--screen-kb=", [&o](const std::string& v) { o.ScreenKb = std::stoul(v); }},
         {"--throughput-kb=", [&o](const std::string& v) { o.ThroughputKb = std::stoul(v); }},
         {"--door=", [&o](const std::string& v) { o.Door = v; }},
         {"--no-strace", [&o](const std::string&) { o.Strace = false; }},
         {"--no-startup", [&o](const std::string&) { o.StartUp = false; }}},
        "bench_session [--idle=SECONDS] [--samples=N] [--screen-kb=N] [--throughput-kb=N] "
        "[--door=PATH] [--no-strace] [--no-startup] [-- DOOR-ARGS...]");
    return o;
}

const std::string Down = "\x1b[B";
const std::string Enter = "\r";
// The end of the prompt after a screen ("PReSS eNTeR").
const std::string Prompt = "TeR";

// A screen file of text and ANSI art, every line ended by CR LF, so it scrolls.
std::string BigScreen(std::size_t bytes) {
    // Subtracting the half, rather than halving twice, gives an odd byte to the art. At 33 KB both
    // halves are 16896 bytes.
    std::string screen = bench::PlainLines(bytes / 2) + bench::AnsiArt(bytes - bytes / 2);
    // The size must be exact, as the writes-per-KB figures divide by it.
    screen.resize(bytes);
    // Expect takes the prompt's text as the sign that the screen has ended, so the same text
    // inside the file would stop the clock early.
    if (screen.find(Prompt) != std::string::npos) {
        throw std::runtime_error("the generated screen holds the prompt's text");
    }
    return screen;
}

// System calls of a process, counted by strace attached to it.
class Strace {
public:
    // Returns once strace reports that it has attached or the wait runs out. Where no child was
    // started, child stays below 1 and Stop gives back an empty map.
    explicit Strace(pid_t pid) {
        char pattern[] = "/tmp/trevolan-strace.XXXXXX";
        const int fd = mkstemp(pattern);
        if (fd < 0) {
            return;
        }
        // mkstemp serves to reserve a unique name here. strace opens the file itself through -o.
        close(fd);
        output = pattern;
        int ready[2];
        if (pipe(ready) != 0) {
            return;
        }
        child = fork();
        if (child == 0) {
            // With the table going to the -o file, standard error carries strace's messages, which
            // the parent reads from the pipe. -c asks for counts instead of a trace, and -f takes
            // in the door's threads and children.
            dup2(ready[1], 2);
            const std::string p = std::to_string(pid);
            execlp("strace", "strace", "-c", "-f", "-p", p.c_str(), "-o", output.c_str(),
                   static_cast<char*>(nullptr));
            // Reached when strace could not be run. _exit keeps the child from flushing the stdio
            // buffers it inherited, which would print the parent's pending output twice.
            _exit(127);
        }
        // With the parent's write end closed, the pipe comes to its end when strace exits, so a
        // failed start can be told from a slow one.
        close(ready[1]);
        // strace says on standard error when it has attached.
        std::string said;
        // Calls made before the attachment go uncounted, so the caller must not start its measured
        // work earlier.
        bench::ReadUntil(ready[0], "attached", std::chrono::seconds(5), said);
        close(ready[0]);
    }
    // Stops counting: the calls by name, and "total".
    std::map<std::string, long> Stop() {
        std::map<std::string, long> calls;
        if (child <= 0) {
            return calls;
        }
        // On SIGINT strace detaches, leaves the door running and writes its summary. SIGKILL would
        // end it without a table.
        kill(child, SIGINT);
        int status = 0;
        // The table is complete only after strace has exited, so this wait must come before the
        // file is read.
        waitpid(child, &status, 0);
        std::ifstream in(output);
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::vector<std::string> f;
            for (std::string w; fields >> w;) {
                f.push_back(w);
            }
            // The heading starts with "%" and the rules with "-", so a leading digit picks out the
            // rows. "45.00 0.000120 4 30 2 read" gives calls["read"] = 30: the name is taken from
            // the end because the errors column may be absent.
            if (f.size() >= 5 && std::isdigit(static_cast<unsigned char>(f[0][0])) != 0) {
                // "% time seconds usecs/call calls [errors] syscall"
                calls[f.back()] = std::strtol(f[3].c_str(), nullptr, 10);
            }
        }
        unlink(output.c_str());
        return calls;
    }

private:
    pid_t child = -1;
    std::string output;
};

// One door on the sample BBS, its caller and its monitor read into buffers.
class Session {
public:
    // The door is started but its menu is not awaited; users of a Session pump for "Log off"
    // first. The farm holds one door, hence index 0 throughout.
    Session(const Options& options, const std::string& bbs) {
        bench::DoorFarmOptions o;
        o.Door = options.Door;
        o.Bbs = bbs;
        o.Count = 1;
        o.Arguments = {"--log=door.log"};
        o.Arguments.insert(o.Arguments.end(), options.DoorArguments.begin(),
                           options.DoorArguments.end());
        farm = std::make_unique<bench::DoorFarm>(o);
        if (farm->AttachMonitor(0) < 0) {
            throw std::runtime_error("no monitor could attach");
        }
    }
    [[nodiscard]] pid_t Pid() const { return (*farm)[0].Pid; }
    // Reads what arrives from both for up to ms, or until the caller's bytes hold text (after
    // position from); false when the text did not come.
    bool Pump(milliseconds limit, const std::string& text = "", std::size_t from = 0) {
        // The deadline is fixed once, so a steady stream of bytes cannot stretch the limit.
        const auto end = Clock::now() + limit;
        for (;;) {
            // Searched before the clock is looked at, so text that came with the last read still
            // counts. The search covers the kept buffer, not just the new bytes, and so finds text
            // split across two reads.
            if (!text.empty() && Caller.find(text, from) != std::string::npos) {
                return true;
            }
            const auto left = std::chrono::duration_cast<milliseconds>(end - Clock::now());
            if (left.count() <= 0) {
                // Without a text to wait for, running out the limit is the normal end and counts
                // as success.
                return text.empty();
            }
            pollfd fds[2] = {{(*farm)[0].Caller, POLLIN, 0}, {(*farm)[0].Monitor, POLLIN, 0}};
            // A timeout or an interrupted poll goes back to the deadline check, which decides
            // whether to stop.
            if (poll(fds, 2, static_cast<int>(left.count())) <= 0) {
                continue;
            }
            // A hang-up is handled like data, so that Drain's negative result reveals the closed
            // line. Losing the caller ends the run, as no figure could be completed.
            if ((fds[0].revents & (POLLIN | POLLHUP)) != 0) {
                if (bench::Drain(fds[0].fd, &Caller) < 0) {
                    throw std::runtime_error("the door closed the caller's line");
                }
                // Stamped on arrival, so that users can leave out of their times the quiet wait
                // that follows the last byte.
                LastCallerByte = Clock::now();
            }
            if ((fds[1].revents & (POLLIN | POLLHUP)) != 0) {
                // A negative result from Drain adds nothing; cast to size_t unclamped, it would
                // become a huge count.
                MonitorBytes += static_cast<std::size_t>(std::max(0L, bench::Drain(fds[1].fd)));
            }
        }
    }
    // Waits up to the limit for the caller's next bytes (the monitor's are read meanwhile);
    // false when none came.
    bool ReadCaller(milliseconds limit) {
        // Unlike Pump, this returns after the first arrival, which lets MeasureKey follow a redraw
        // read by read.
        const auto end = Clock::now() + limit;
        const std::size_t before = Caller.size();
        while (Caller.size() == before) {
            const auto left = std::chrono::duration_cast<milliseconds>(end - Clock::now());
            if (left.count() <= 0) {
                return false;
            }
            pollfd fds[2] = {{(*farm)[0].Caller, POLLIN, 0}, {(*farm)[0].Monitor, POLLIN, 0}};
            if (poll(fds, 2, static_cast<int>(left.count())) <= 0) {
                continue;
            }
            if ((fds[1].revents & (POLLIN | POLLHUP)) != 0) {
                MonitorBytes += static_cast<std::size_t>(std::max(0L, bench::Drain(fds[1].fd)));
            }
            if ((fds[0].revents & (POLLIN | POLLHUP)) != 0) {
                if (bench::Drain(fds[0].fd, &Caller) < 0) {
                    throw std::runtime_error("the door closed the caller's line");
                }
                LastCallerByte = Clock::now();
            }
        }
        return true;
    }
    void Type(const std::string& key) {
        if (!bench::SendAll((*farm)[0].Caller, key)) {
            throw std::runtime_error("the caller's line is gone");
        }
    }
    // Types a key and waits for the text.
    void Expect(const std::string& key, const std::string& text) {
        // Taken before the key is sent, so that older text cannot match: "Log off" is still in the
        // buffer from the first menu when a later Expect waits for it again.
        const std::size_t from = Caller.size();
        Type(key);
        if (!Pump(std::chrono::seconds(60), text, from)) {
            throw std::runtime_error("\"" + text + "\" did not come after a key");
        }
    }
    // With no text given, the full 700 ms pass even on a quiet line.
    void Settle() { Pump(milliseconds(700)); }

    // Grows for the whole session and is never cleared, because earlier sizes serve as search
    // positions and as baselines for byte counts.
    std::string Caller;
    std::size_t MonitorBytes = 0;
    Clock::time_point LastCallerByte;

private:
    std::unique_ptr<bench::DoorFarm> farm;
};

// The percentages are of one processor, and the rates are per second of measured time. A negative
// SyscallsPerSecond means not traced, and PrintIdle then leaves the figure out.
struct Idle {
    double CpuPercent = 0;
    double PeerCpuPercent = 0;
    double WakeupsPerSecond = 0;
    double PeerWakeupsPerSecond = 0;
    double BytesPerSecond = 0;
    double SyscallsPerSecond = -1;
};

// The door left alone for the time, beside a `sleep` left alone as long.
Idle MeasureIdle(Session& s, const Options& options) {
    // The peer sleeps far longer than the measurement and is killed after it, so its own exit
    // never falls into the figures.
    const pid_t peer = fork();
    if (peer == 0) {
        execl("/bin/sleep", "sleep", "100000", static_cast<char*>(nullptr));
        _exit(127);
    }
    // Lets the door's last redraw finish and the peer get through its exec, so neither start-up
    // nor drawing counts as idling.
    s.Settle();
    const auto cpu0 = bench::ProcessCpu(s.Pid());
    const auto peerCpu0 = bench::ProcessCpu(peer);
    const long wakes0 = bench::VoluntarySwitches(s.Pid());
    const long peerWakes0 = bench::VoluntarySwitches(peer);
    const std::size_t bytes0 = s.Caller.size();
    const auto t0 = Clock::now();
    s.Pump(milliseconds(static_cast<long>(options.IdleSeconds * 1000)));
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    Idle idle;
    // The difference is in microseconds: 20000 of them over 10 seconds give 100 * 20000 / 1e6 / 10
    // = 0.2 percent.
    idle.CpuPercent =
        100.0 * static_cast<double>((bench::ProcessCpu(s.Pid()) - cpu0).count()) / 1e6 / seconds;
    idle.PeerCpuPercent =
        100.0 * static_cast<double>((bench::ProcessCpu(peer) - peerCpu0).count()) / 1e6 / seconds;
    idle.WakeupsPerSecond =
        static_cast<double>(bench::VoluntarySwitches(s.Pid()) - wakes0) / seconds;
    idle.PeerWakeupsPerSecond =
        static_cast<double>(bench::VoluntarySwitches(peer) - peerWakes0) / seconds;
    idle.BytesPerSecond = static_cast<double>(s.Caller.size() - bytes0) / seconds;
    kill(peer, SIGKILL);
    waitpid(peer, nullptr, 0);
    // Tracing stops the door at its system calls and so costs time and switches. It therefore runs
    // after the processor and wake-up figures have been taken, over a stretch of its own.
    if (options.Strace) {
        Strace strace(s.Pid());
        const auto t1 = Clock::now();
        s.Pump(milliseconds(static_cast<long>(options.IdleSeconds * 500)));
        // Taken before Stop, so that waiting for strace to finish does not lengthen the divisor.
        const double traced = std::chrono::duration<double>(Clock::now() - t1).count();
        idle.SyscallsPerSecond = static_cast<double>(strace.Stop()["total"]) / traced;
    }
    return idle;
}

void PrintIdle(const char* where, const Idle& idle) {
    std::printf("%-12s CPU %.3f%% (sleep %.3f%%), %.1f wake-ups/s (sleep %.1f), ", where,
                idle.CpuPercent, idle.PeerCpuPercent, idle.WakeupsPerSecond,
                idle.PeerWakeupsPerSecond);
    if (idle.SyscallsPerSecond >= 0) {
        std::printf("%.1f system calls/s, ", idle.SyscallsPerSecond);
    }
    std::printf("%.1f B/s to the caller\n", idle.BytesPerSecond);
}

// Takes its own copy, so sorting leaves the caller's samples in order. An empty set gives 0.
double Percentile(std::vector<double> v, double p) {
    if (v.empty()) {
        return 0;
    }
    std::sort(v.begin(), v.end());
    // The nearest rank, rounded by adding a half: of 200 samples p50 is at 0.5 * 199 + 0.5 = 100,
    // and p99 at 197.51, cut to 197.
    const auto at = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(at, v.size() - 1)];
}

// Sends the key and times the redraw: until its first byte, and until its last (the last byte
// before the door has been quiet for a while).
void MeasureKey(Session& s, const std::string& key, int samples, const char* name) {
    // A redraw counts as finished after this long without a byte. Each arrival starts the wait
    // afresh, and the wait itself stays out of the figures.
    constexpr auto Quiet = milliseconds(15);
    std::vector<double> first;
    std::vector<double> last;
    for (int i = 0; i < samples; ++i) {
        s.Pump(milliseconds(40)); // whatever an animation frame sent
        const auto sent = Clock::now();
        s.Type(key);
        if (!s.ReadCaller(milliseconds(1000))) {
            throw std::runtime_error("no redraw after a key");
        }
        // Copied now because the loop below moves LastCallerByte on to the end of the redraw.
        const Clock::time_point firstAt = s.LastCallerByte;
        while (s.ReadCaller(Quiet)) {
        }
        first.push_back(std::chrono::duration<double, std::milli>(firstAt - sent).count());
        last.push_back(std::chrono::duration<double, std::milli>(s.LastCallerByte - sent).count());
    }
    std::printf("key %-10s first byte p50 %.2f ms p99 %.2f ms; whole redraw p50 %.2f ms p99 %.2f ms"
                " (%d keys)\n",
                name, Percentile(first, 0.5), Percentile(first, 0.99), Percentile(last, 0.5),
                Percentile(last, 0.99), samples);
}

// `cat` of the file into a loopback TCP socket, read as the door's caller is: MB/s and writes.
void MeasureCat(const std::string& file, std::size_t size, bool useStrace) {
    // One complete run with its own connection, returning bytes, seconds and writes. Speed and
    // writes come from separate runs because strace slows the traced one.
    const auto once = [&](bool traced) {
        const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // The port was left at 0, so the system picks a free one, and getsockname reads it back
        // for the connect below.
        bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(listener, 1);
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
        const int reader = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The listener's backlog completes the connection before accept4 is called, so one thread
        // can play both ends.
        connect(reader, reinterpret_cast<sockaddr*>(&address), sizeof address);
        const int writer = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        close(listener);
        char counts[] = "/tmp/trevolan-cat.XXXXXX";
        close(mkstemp(counts));
        const auto t0 = Clock::now();
        const pid_t pid = fork();
        if (pid == 0) {
            // The copy on descriptor 1 does not inherit close-on-exec, so it outlives the exec
            // while the original socket is closed.
            dup2(writer, 1);
            if (traced) {
                execlp("strace", "strace", "-c", "-o", counts, "cat", file.c_str(),
                       static_cast<char*>(nullptr));
            }
            // Reached in an untraced run, or when strace could not be started.
            execlp("cat", "cat", file.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        // The loop below ends when every copy of the writing end is closed; an open one here would
        // keep it waiting for ever.
        close(writer);
        std::size_t got = 0;
        char buffer[65536];
        for (ssize_t n; (n = read(reader, buffer, sizeof buffer)) > 0;) {
            got += static_cast<std::size_t>(n);
        }
        // The clock started before the fork, so starting cat is part of its time.
        const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
        waitpid(pid, nullptr, 0);
        close(reader);
        long writes = 0;
        std::ifstream in(counts);
        for (std::string line; std::getline(in, line);) {
            if (line.find(" write") != std::string::npos) {
                std::istringstream f(line);
                std::string w[4];
                // The fourth column holds the calls: "50.00 0.000100 4 25 write" gives 25.
                f >> w[0] >> w[1] >> w[2] >> w[3];
                writes = std::strtol(w[3].c_str(), nullptr, 10);
            }
        }
        unlink(counts);
        return std::make_tuple(got, seconds, writes);
    };
    const auto [got, seconds, unused] = once(false);
    (void)unused;
    std::printf("screen cat   %zu bytes in %.3f ms: %.2f MB/s", got, seconds * 1e3,
                static_cast<double>(got) / seconds / 1e6);
    if (useStrace) {
        const auto [got2, seconds2, writes] = once(true);
        (void)got2;
        (void)seconds2;
        // Divided by the file's size, as for the door: 64 writes for 8192 KB would print as 0.008.
        std::printf(", %.3f writes per KB",
                    static_cast<double>(writes) / (static_cast<double>(size) / 1024.0));
    }
    std::printf("\n");
}

} // namespace

int main(int argc, char** argv) try {
    const Options options = Parse(argc, argv);
    std::string bbs = "/tmp/trevolan-session.XXXXXX";
    // mkdtemp replaces the X's inside the string itself, so bbs holds the real path afterwards.
    if (mkdtemp(bbs.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    bench::MakeSampleBbs(TREVOLAN_SOURCE_DIR, TREVOLAN_HOSTFILE_BINARY, bbs);
    // Today's news, the main menu's third entry, becomes a long screen that scrolls.
    const std::string screenFile = bbs + "/SCREENS/NEWS.ANS";
    // Only generated here. showScreen writes it to the file later, so the first two sessions run
    // with the sample's own news.
    const std::string screen = BigScreen(options.ScreenKb * 1024);

    std::printf("bench_session %s; %u CPUs, door %s\n", __DATE__,
                std::thread::hardware_concurrency(), options.Door.c_str());
    {
        Session s(options, bbs);
        if (!s.Pump(std::chrono::seconds(10), "Log off")) {
            throw std::runtime_error("no main menu");
        }
        PrintIdle("main menu", MeasureIdle(s, options));
        MeasureKey(s, Down, options.Samples, "down arrow");
        MeasureKey(s, "2", options.Samples, "2");
    }
    {
        // A fresh session, because the keys just measured were typed into the last one, and the
        // Enter below needs the menu as it starts.
        Session s(options, bbs);
        s.Pump(std::chrono::seconds(10), "Log off");
        s.Expect(Enter, "How it all began"); // the infos browser
        PrintIdle("browser", MeasureIdle(s, options));
        s.Expect(Enter, Prompt); // the first bulletin and its prompt
        PrintIdle("prompt", MeasureIdle(s, options));
    }
    // Puts the given screen in place, starts a new door and shows it once for time and bytes,
    // then, if strace is wanted, a second time for the calls.
    const auto showScreen = [&](const std::string& shown, bool monitorFigure) {
        // The temporary stream closes at the end of this statement, so the file is complete before
        // the door starts.
        std::ofstream(screenFile, std::ios::binary | std::ios::trunc) << shown;
        Session s(options, bbs);
        s.Pump(std::chrono::seconds(10), "Log off");
        s.Type(Down);
        s.Pump(milliseconds(200));
        s.Type(Down);
        s.Settle();
        const std::size_t caller0 = s.Caller.size();
        const std::size_t monitor0 = s.MonitorBytes;
        const auto t0 = Clock::now();
        s.Expect(Enter, Prompt);
        // Ends at the caller's last byte, and must be worked out before Settle, which may move
        // that stamp on.
        const double seconds = std::chrono::duration<double>(s.LastCallerByte - t0).count();
        s.Settle(); // the monitor's last frame
        const std::size_t callerBytes = s.Caller.size() - caller0;
        const std::size_t monitorBytes = s.MonitorBytes - monitor0;
        std::printf("screen door  %zu KB file, %zu bytes to the caller in %.3f ms: %.2f MB/s\n",
                    shown.size() / 1024, callerBytes, seconds * 1e3,
                    static_cast<double>(callerBytes) / seconds / 1e6);
        if (monitorFigure) {
            std::printf("monitor      %zu bytes while the screen scrolled, the caller %zu: %.2fx\n",
                        monitorBytes, callerBytes,
                        static_cast<double>(monitorBytes) / static_cast<double>(callerBytes));
        }
        if (options.Strace) {
            // Back to the menu first, so that the traced showing starts from the same Enter as the
            // timed one.
            s.Expect(Enter, "Log off");
            s.Settle();
            Strace strace(s.Pid());
            s.Expect(Enter, Prompt);
            auto calls = strace.Stop();
            // strace counts by call name and not by descriptor, so this sum covers the door's
            // writes wherever they go.
            const long writes =
                calls["sendto"] + calls["write"] + calls["writev"] + calls["sendmsg"];
            std::printf("screen door  %.3f writes per KB (%ld writes, %ld system calls in all)\n",
                        static_cast<double>(writes) / (static_cast<double>(shown.size()) / 1024.0),
                        writes, calls["total"]);
        }
    };
    showScreen(screen, true);
    const std::string big = BigScreen(options.ThroughputKb * 1024);
    // Must come right before MeasureCat: it leaves the big screen in the file, so that cat sends
    // the same bytes.
    showScreen(big, false);
    MeasureCat(screenFile, big.size(), options.Strace);
    (void)std::system(("rm -rf '" + bbs + "'").c_str());
    if (options.StartUp) {
        const std::string door = options.Door;
        // The directory part of the door's path: "/x/build/trevolan" gives "/x/build".
        const std::string build = door.substr(0, door.rfind('/'));
        // The script writes to the same standard output, so lines still buffered here would
        // otherwise appear after its own.
        std::fflush(stdout);
        (void)std::system(
            (std::string("'") + TREVOLAN_SOURCE_DIR + "/bench/startup' '" + build + "' 200")
                .c_str());
    }
    return 0;
} catch (const std::exception& e) {
    std::fprintf(stderr, "bench_session: %s\n", e.what());
    return 1;
}
