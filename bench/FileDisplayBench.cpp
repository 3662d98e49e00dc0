// The screen display on a 100 MiB ANSI file: bytes a second, writes to the caller, and how much
// the process grows while it streams (a screen is never held whole).
#include "bench/CountingLink.h"
#include "bench/Streams.h"
#include "console/AnsiRenderer.h"
#include "console/Console.h"
#include "door/FileDisplay.h"
#include "door/Session.h"
#include "platform/Platform.h"
#include "platform/posix/PosixFileView.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <stdlib.h>
#include <string>
#include <sys/resource.h>

namespace {

constexpr std::size_t MiB = 1 << 20;
constexpr int FileMiB = 100;

// On Linux ru_maxrss is the highest resident size so far, in KB, and it does not drop when memory
// is freed. The difference of two calls therefore shows only growth beyond the earlier peak.
long PeakRssKb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// A node directory holding BIG.ANS, removed at the end.
class BigScreen {
public:
    BigScreen() {
        std::string pattern = (std::filesystem::temp_directory_path() / "trevolan-bench-XXXXXX");
        if (mkdtemp(pattern.data()) != nullptr) {
            dir = pattern;
        }
        // Cut to exactly 1 MiB, so that a hundred copies make 104857600 bytes. Writing one block
        // repeatedly keeps the peak low here; a 100 MiB string would raise it before the display
        // runs and hide its growth.
        const std::string art = bench::AnsiArt(MiB).substr(0, MiB);
        std::ofstream out(dir + "/BIG.ANS", std::ios::binary);
        for (int i = 0; i < FileMiB; ++i) {
            out.write(art.data(), static_cast<std::streamsize>(art.size()));
        }
    }
    ~BigScreen() {
        // With an error code remove_all reports a failure here instead of throwing out of the
        // destructor.
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    BigScreen(const BigScreen&) = delete;
    BigScreen& operator=(const BigScreen&) = delete;

    std::string dir;
};

void ShowBigFile(benchmark::State& state) {
    const bool stopKeys = state.range(0) != 0;
    BigScreen screen;
    posix::PosixFileView files(screen.dir, {});
    bench::CountingLink link;
    console::InitConsole();
    console::InitRenderer();
    // The host keeps plain pointers to these two locals, so both are set back to null before the
    // function returns.
    platform::Host.Files = &files;
    platform::Host.Link = &link;
    door::Session = door::DoorSession{};
    door::Session.RemoteActive = 1;
    door::Session.Ansi = 1;
    door::Session.TextOnly = 0;
    const base::KeySet stop = stopKeys ? base::KeySet{'S'} : base::KeySet{};
    // Taken after the file is written and the console set up, so their memory is not counted as
    // growth.
    const long before = PeakRssKb();
    for (auto _ : state) {
        std::uint8_t last = 0;
        door::ShowFile("BIG", stop, {}, last);
        // Flushed inside the timed loop, so that output still pending is part of the time and of
        // the link's counts.
        platform::FlushOutputs();
    }
    state.counters["PeakRssGrowthKB"] = static_cast<double>(PeakRssKb() - before);
    state.counters["BytesPerWrite"] =
        link.Writes > 0 ? static_cast<double>(link.Bytes) / static_cast<double>(link.Writes) : 0;
    // The link outlives the iterations, so its count is the sum over all of them, as the library
    // expects for its rate.
    state.SetBytesProcessed(static_cast<std::int64_t>(link.Bytes));
    platform::Host.Files = nullptr;
    platform::Host.Link = nullptr;
}

BENCHMARK(ShowBigFile)->Arg(0)->Arg(1)->ArgName("StopKeys")->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
