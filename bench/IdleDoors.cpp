// Many idle doors on one BBS folder beside as many `sleep`s: their processor time in total, their
// wake-ups, what they send to idle callers, their PSS each, and how long all take to end after
// SIGTERM. Usage: bench_idle_doors [--count=N] [--idle=SECONDS] [--door=PATH] [-- DOOR-ARGS...]
#include "bench/DoorFarm.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <map>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
    std::size_t Count = 200;
    double IdleSeconds = 30;
    std::string Door = TREVOLAN_BINARY;
    std::vector<std::string> DoorArguments;
};

Options Parse(int argc, char** argv) {
    Options o;
    o.DoorArguments = bench::ParseBenchOptions(
        argc, argv,
        {{"--count=", [&o](const std::string& v) { o.Count = std::stoul(v); }},
         {"--idle=", [&o](const std::string& v) { o.IdleSeconds = std::stod(v); }},
         {"--door=", [&o](const std::string& v) { o.Door = v; }}},
        "bench_idle_doors [--count=N] [--idle=SECONDS] [--door=PATH] [-- DOOR-ARGS...]");
    return o;
}

// The peer: processes that do nothing at all.
std::vector<pid_t> StartSleeps(std::size_t count) {
    std::vector<pid_t> pids;
    for (std::size_t i = 0; i < count; ++i) {
        const pid_t pid = fork();
        if (pid == 0) {
            execl("/bin/sleep", "sleep", "100000", static_cast<char*>(nullptr));
            // Reached only when execl failed. _exit leaves without running the parent's exit
            // handlers or flushing its copied stdio buffers a second time.
            _exit(127);
        }
        pids.push_back(pid);
    }
    return pids;
}

// The counters run from each process's start, so one sum says little; main takes two and
// subtracts. The processes must still be alive, as the figures come from /proc.
std::chrono::microseconds TotalCpu(const std::vector<pid_t>& pids) {
    std::chrono::microseconds total{0};
    for (const pid_t pid : pids) {
        total += bench::ProcessCpu(pid);
    }
    return total;
}

long TotalSwitches(const std::vector<pid_t>& pids) {
    long total = 0;
    for (const pid_t pid : pids) {
        total += bench::VoluntarySwitches(pid);
    }
    return total;
}

struct Pss {
    double Mean = 0;
    long Median = 0;
    long Largest = 0;
};

// Shared pages are divided among the processes that map them, so the figure per door depends on
// how many are running. Call it while the whole group is alive.
Pss MeasurePss(const std::vector<pid_t>& pids) {
    std::vector<long> kb;
    for (const pid_t pid : pids) {
        kb.push_back(bench::ProportionalSetKb(pid));
    }
    std::sort(kb.begin(), kb.end());
    Pss p;
    for (const long k : kb) {
        p.Mean += static_cast<double>(k);
    }
    // The divisor is at least 1, so an empty list gives a mean of 0 rather than 0/0.
    p.Mean /= static_cast<double>(std::max<std::size_t>(kb.size(), 1));
    // With an even count this is the upper of the two middle values: 10, 20, 30, 40 gives index 2,
    // so 30.
    p.Median = kb.empty() ? 0 : kb[kb.size() / 2];
    p.Largest = kb.empty() ? 0 : kb.back();
    return p;
}

// Reads every caller's bytes for the time, so that no door waits on a full socket; the bytes.
long IdleFor(bench::DoorFarm& farm, std::chrono::duration<double> time) {
    const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(time);
    long bytes = 0;
    for (auto now = Clock::now(); now < end; now = Clock::now()) {
        std::vector<pollfd> fds;
        for (std::size_t n = 0; n < farm.Size(); ++n) {
            if (farm[n].Caller >= 0) {
                fds.push_back(pollfd{farm[n].Caller, POLLIN, 0});
            }
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - now);
        // The cast drops the fraction: with 0.4 ms left it gives 0, and poll would return at once
        // over and over until the end. One more millisecond makes it sleep, at the price of a
        // slight overrun. A timeout or an interrupted poll goes back to the loop's clock check.
        if (poll(fds.data(), fds.size(), static_cast<int>(left.count()) + 1) <= 0) {
            continue;
        }
        for (const pollfd& p : fds) {
            if ((p.revents & POLLIN) != 0) {
                // Drain gives -1 at the end of a connection, which must not lower the sum.
                bytes += std::max(0L, bench::Drain(p.fd));
            }
        }
    }
    return bytes;
}

} // namespace

// The try covers the whole body, so an exception destroys the farm, and with it the running doors,
// before the handler prints the reason.
int main(int argc, char** argv) try {
    const Options options = Parse(argc, argv);
    std::string bbs = "/tmp/trevolan-idle.XXXXXX";
    if (mkdtemp(bbs.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    bench::MakeSampleBbs(TREVOLAN_SOURCE_DIR, TREVOLAN_HOSTFILE_BINARY, bbs);

    bench::DoorFarmOptions farmOptions;
    farmOptions.Door = options.Door;
    farmOptions.Bbs = bbs;
    farmOptions.Count = options.Count;
    farmOptions.Arguments = options.DoorArguments;
    // Started before the farm is built, so the time to the menu includes starting the processes.
    const auto started = Clock::now();
    bench::DoorFarm farm(farmOptions);
    std::size_t inMenu = 0;
    for (std::size_t n = 0; n < farm.Size(); ++n) {
        std::string got;
        // Callers are read one after another, each with its own 30 s limit. A door that misses it
        // is only left out of the count, and the run goes on.
        inMenu +=
            bench::ReadUntil(farm[n].Caller, "Log off", std::chrono::seconds(30), got) ? 1 : 0;
    }
    const auto inMenuAfter = std::chrono::duration<double>(Clock::now() - started).count();
    IdleFor(farm, std::chrono::seconds(1)); // the first animation frames and parks settle

    std::vector<pid_t> doorPids;
    for (std::size_t n = 0; n < farm.Size(); ++n) {
        doorPids.push_back(farm[n].Pid);
    }
    // One sleep for each door, started after the doors have settled, so both groups are measured
    // over the same idle time.
    const std::vector<pid_t> sleepPids = StartSleeps(options.Count);
    // First readings, taken just before the idle time; subtracting them removes what start-up and
    // the menu had cost.
    const auto doorCpu0 = TotalCpu(doorPids);
    const auto sleepCpu0 = TotalCpu(sleepPids);
    const long doorWakes0 = TotalSwitches(doorPids);
    const auto idle0 = Clock::now();
    const long idleBytes = IdleFor(farm, std::chrono::duration<double>(options.IdleSeconds));
    // The time that really passed, not the one asked for, since IdleFor can overrun; the rates
    // below divide by it.
    const double idleSeconds = std::chrono::duration<double>(Clock::now() - idle0).count();
    const double doorCpu = static_cast<double>((TotalCpu(doorPids) - doorCpu0).count()) / 1e6;
    const double sleepCpu = static_cast<double>((TotalCpu(sleepPids) - sleepCpu0).count()) / 1e6;
    const long doorWakes = TotalSwitches(doorPids) - doorWakes0;
    // Read before SIGTERM, while every process still has its memory mapped.
    const Pss doorPss = MeasurePss(doorPids);
    const Pss sleepPss = MeasurePss(sleepPids);

    const auto term0 = Clock::now();
    farm.SignalAll(SIGTERM);
    const bool allEnded = farm.WaitAll(std::chrono::seconds(10));
    const double endMs = std::chrono::duration<double, std::milli>(Clock::now() - term0).count();
    // Counts doors by exit code, in ascending order; one that had not ended within the limit
    // appears as -1.
    std::map<int, int> codes;
    for (std::size_t n = 0; n < farm.Size(); ++n) {
        ++codes[farm[n].ExitCode];
    }
    for (const pid_t pid : sleepPids) {
        // The sleeps would otherwise outlast this program by many hours; waitpid then collects
        // each one so that no zombie stays.
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
    }

    const double n = static_cast<double>(options.Count);
    std::printf("doors %zu (in the main menu: %zu, after %.1f s), idle %.1f s\n", options.Count,
                inMenu, inMenuAfter, idleSeconds);
    // The share is for the whole group, not for one door: 0.03 s of processor time in 30 s prints
    // as 0.100%.
    std::printf("CPU in total   doors %.3f%% of a core   %zu sleeps %.3f%%\n",
                100 * doorCpu / idleSeconds, options.Count, 100 * sleepCpu / idleSeconds);
    // Divided by time and by doors: 6000 switches in 30 s over 200 doors print as 1.00.
    std::printf("wake-ups       %.2f a second per door\n",
                static_cast<double>(doorWakes) / idleSeconds / n);
    std::printf("to the callers %.1f B/s per door\n",
                static_cast<double>(idleBytes) / idleSeconds / n);
    std::printf(
        "PSS each       doors %.0f KB mean, %ld median, %ld largest   sleeps %.0f KB mean\n",
        doorPss.Mean, doorPss.Median, doorPss.Largest, sleepPss.Mean);
    std::printf("SIGTERM        %s in %.1f ms; exit codes:",
                allEnded ? "all ended" : "NOT all ended", endMs);
    for (const auto& [code, count] : codes) {
        std::printf(" %d x%d", code, count);
    }
    std::printf("\n");
    std::string rm = "rm -rf '" + bbs + "'";
    (void)std::system(rm.c_str());
    // A door that outlived the limit makes the run fail; the farm's destructor kills it on the way
    // out.
    return allEnded ? 0 : 1;
} catch (const std::exception& e) {
    std::fprintf(stderr, "bench_idle_doors: %s\n", e.what());
    return 1;
}
