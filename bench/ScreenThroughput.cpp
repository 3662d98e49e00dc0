// A screen file at line speed with a sysop watching: the built door on the sample BBS sends a
// generated ANSI screen (4 MiB unless told) to a caller on a pipe that reads as fast as it can,
// a monitor attached to the door's sysop socket and read as well; beside it `cat` of the same
// file into a pipe read the same way. The two alternate, their order swapped every round, and
// the figure is the median of the per-round ratios; the processor time each took, and the
// monitor's bytes beside the caller's, are given too.
// Usage: bench_screen [--rounds=N] [--screen-kb=N] [--door=PATH]
#include "bench/DoorFarm.h"
#include "bench/Streams.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

struct Options {
    int Rounds = 21;
    std::size_t ScreenKb = 4096;
    std::string Door = TREVOLAN_BINARY;
};

Options Parse(int argc, char** argv) {
    Options o;
    const std::string usage = "bench_screen [--rounds=N] [--screen-kb=N] [--door=PATH]";
    // The door is run with the bench's own arguments, so none may follow "--".
    if (!bench::ParseBenchOptions(
             argc, argv,
             {{"--rounds=", [&o](const std::string& v) { o.Rounds = std::stoi(v); }},
              {"--screen-kb=", [&o](const std::string& v) { o.ScreenKb = std::stoul(v); }},
              {"--door=", [&o](const std::string& v) { o.Door = v; }}},
             usage)
             .empty()) {
        std::fprintf(stderr, "usage: %s\n", usage.c_str());
        std::exit(2);
    }
    return o;
}

const std::string Down = "\x1b[B";
const std::string Enter = "\r";
const std::string Prompt = "TeR"; // the end of the prompt after a screen ("PReSS eNTeR")

void SendAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = write(fd, bytes.data(), bytes.size());
        if (n <= 0) {
            throw std::runtime_error("the door's line is gone");
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

// Reads the caller's pipe (and drains the monitor, when there is one) until the text has come
// or the pipe has ended; the bytes the caller read and the monitor's are counted.
struct Reader {
    int Caller = -1;
    int Monitor = -1;
    std::size_t CallerBytes = 0;
    std::size_t MonitorBytes = 0;
    std::vector<char> Buffer = std::vector<char>(1 << 16);
    std::string Tail; // the last bytes read, for the text to be found across reads

    // False when the limit passed first.
    bool Until(std::string_view text, milliseconds limit) {
        const auto end = Clock::now() + limit;
        Tail.clear();
        for (;;) {
            const auto left = std::chrono::duration_cast<milliseconds>(end - Clock::now());
            if (left.count() <= 0) {
                return false;
            }
            pollfd fds[2] = {{Caller, POLLIN, 0}, {Monitor, POLLIN, 0}};
            if (poll(fds, Monitor >= 0 ? 2 : 1, static_cast<int>(left.count())) <= 0) {
                continue;
            }
            if (Monitor >= 0 && (fds[1].revents & (POLLIN | POLLHUP)) != 0) {
                const ssize_t n = read(Monitor, Buffer.data(), Buffer.size());
                if (n > 0) {
                    MonitorBytes += static_cast<std::size_t>(n);
                }
            }
            if ((fds[0].revents & (POLLIN | POLLHUP)) != 0) {
                const ssize_t n = read(Caller, Buffer.data(), Buffer.size());
                if (n <= 0) {
                    return text.empty();
                }
                CallerBytes += static_cast<std::size_t>(n);
                Tail.append(Buffer.data(), static_cast<std::size_t>(n));
                if (!text.empty() && Tail.find(text) != std::string::npos) {
                    return true;
                }
                if (Tail.size() > 64) {
                    Tail.erase(0, Tail.size() - 64);
                }
            }
        }
    }
};

// The door on pipes (--link=stdio), headless, with a monitor attached.
struct Door {
    pid_t Pid = -1;
    int ToDoor = -1;
    Reader Read;

    Door(const Options& options, const std::string& bbs) {
        const std::string socket = bbs + "/screen.sock";
        unlink(socket.c_str());
        int in[2];
        int out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe");
        }
        Pid = fork();
        if (Pid == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 2);
            if (chdir(bbs.c_str()) != 0) {
                _exit(127);
            }
            setenv("RA", bbs.c_str(), 1);
            const std::string sysop = "--sysop-socket=" + socket;
            execl(options.Door.c_str(), options.Door.c_str(), "--link=stdio", "--local=none",
                  sysop.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        ToDoor = in[1];
        Read.Caller = out[0];
        if (!Read.Until("Log off", milliseconds(10000))) {
            throw std::runtime_error("no main menu");
        }
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
        Read.Monitor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (connect(Read.Monitor, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            throw std::runtime_error("no monitor could attach");
        }
        // Today's news, the third entry.
        SendAll(ToDoor, Down);
        Read.Until("\x01", milliseconds(200));
        SendAll(ToDoor, Down);
        Read.Until("\x01", milliseconds(500));
    }
    ~Door() {
        kill(Pid, SIGKILL);
        waitpid(Pid, nullptr, 0);
        close(ToDoor);
        close(Read.Caller);
        close(Read.Monitor);
    }
    Door(const Door&) = delete;
    Door& operator=(const Door&) = delete;

    struct Shown {
        double Seconds = 0;
        double CpuSeconds = 0; // the door's processor time (user and system) for it
        std::size_t CallerBytes = 0;
        std::size_t MonitorBytes = 0;
    };
    // The screen from Enter to its prompt, then back to the menu.
    Shown Show() {
        Read.Until("\x01", milliseconds(100)); // what is left of the last round
        const std::size_t caller0 = Read.CallerBytes;
        const std::size_t monitor0 = Read.MonitorBytes;
        const auto cpu0 = bench::ProcessCpu(Pid);
        const auto t0 = Clock::now();
        SendAll(ToDoor, Enter);
        if (!Read.Until(Prompt, milliseconds(60000))) {
            throw std::runtime_error("the screen's prompt did not come");
        }
        Shown s;
        s.Seconds = std::chrono::duration<double>(Clock::now() - t0).count();
        s.CpuSeconds = std::chrono::duration<double>(bench::ProcessCpu(Pid) - cpu0).count();
        s.CallerBytes = Read.CallerBytes - caller0;
        Read.Until("\x01", milliseconds(300)); // the monitor's last frame
        s.MonitorBytes = Read.MonitorBytes - monitor0;
        SendAll(ToDoor, Enter);
        if (!Read.Until("Log off", milliseconds(10000))) {
            throw std::runtime_error("no main menu after the screen");
        }
        return s;
    }
};

struct CatRun {
    double Seconds = 0;
    double CpuSeconds = 0;
};

// `cat` of the file into a pipe, read to its end the same way.
CatRun Cat(const std::string& file) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe");
    }
    const auto t0 = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        execlp("cat", "cat", file.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    Reader r;
    r.Caller = out[0];
    (void)r.Until("", milliseconds(60000));
    CatRun run;
    run.Seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    close(out[0]);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    run.CpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    return run;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv) try {
    const Options options = Parse(argc, argv);
    signal(SIGPIPE, SIG_IGN);
    std::string bbs = "/tmp/trevolan-screen.XXXXXX";
    if (mkdtemp(bbs.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    bench::MakeSampleBbs(TREVOLAN_SOURCE_DIR, TREVOLAN_HOSTFILE_BINARY, bbs);
    const std::size_t size = options.ScreenKb * 1024;
    std::string screen = bench::AnsiArt(size);
    screen.resize(size);
    if (screen.find(Prompt) != std::string::npos) {
        throw std::runtime_error("the generated screen holds the prompt's text");
    }
    const std::string file = bbs + "/SCREENS/NEWS.ANS";
    std::ofstream(file, std::ios::binary | std::ios::trunc) << screen;

    std::printf("bench_screen %s; %u CPUs, door %s, %zu KB of ANSI art, %d rounds\n", __DATE__,
                std::thread::hardware_concurrency(), options.Door.c_str(), options.ScreenKb,
                options.Rounds);
    Door door(options, bbs);
    (void)door.Show(); // the file in the page cache, the door's buffers grown
    (void)Cat(file);
    std::vector<double> ratios;
    std::vector<double> doorRates;
    std::vector<double> catRates;
    std::vector<double> monitorShares;
    std::vector<double> doorCpu;
    std::vector<double> catCpu;
    for (int round = 0; round < options.Rounds; ++round) {
        Door::Shown shown;
        CatRun cat;
        if (round % 2 == 0) {
            shown = door.Show();
            cat = Cat(file);
        } else {
            cat = Cat(file);
            shown = door.Show();
        }
        const double doorRate = static_cast<double>(shown.CallerBytes) / shown.Seconds;
        const double catRate = static_cast<double>(size) / cat.Seconds;
        doorCpu.push_back(shown.CpuSeconds * 1e3);
        catCpu.push_back(cat.CpuSeconds * 1e3);
        doorRates.push_back(doorRate / 1e6);
        catRates.push_back(catRate / 1e6);
        ratios.push_back(doorRate / catRate);
        monitorShares.push_back(static_cast<double>(shown.MonitorBytes) /
                                static_cast<double>(shown.CallerBytes));
    }
    std::printf("door   median %8.1f MB/s to the caller\n", Median(doorRates));
    std::printf("cat    median %8.1f MB/s\n", Median(catRates));
    std::printf("door / cat, median of the rounds' ratios: %.2fx (min %.2fx, max %.2fx)\n",
                Median(ratios), *std::min_element(ratios.begin(), ratios.end()),
                *std::max_element(ratios.begin(), ratios.end()));
    std::printf("processor time for the screen, median: door %.1f ms, cat %.1f ms\n",
                Median(doorCpu), Median(catCpu));
    std::printf("monitor bytes / caller bytes, median: %.3fx (max %.3fx)\n", Median(monitorShares),
                *std::max_element(monitorShares.begin(), monitorShares.end()));
    (void)std::system(("rm -rf '" + bbs + "'").c_str());
    return 0;
} catch (const std::exception& e) {
    std::fprintf(stderr, "bench_screen: %s\n", e.what());
    return 1;
}
