// Renderer throughput on three kinds of stream, beside libvterm and a store-only loop. Rates are
// in MB/s of 10^6 bytes. Run with --benchmark_enable_random_interleaving=true and repetitions, so
// that the contenders share the machine's ups and downs and their medians compare.
#include "base/ScreenImage.h"
#include "bench/Contenders.h"
#include "bench/Streams.h"
#include "console/AnsiRenderer.h"
#include "console/Console.h"

#include <benchmark/benchmark.h>
#include <vterm.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Each stream at 1 MiB (it stays in the caches) and at 16 MiB (it does not); libvterm, some
// hundred times slower, only at the smaller size.
constexpr std::array<std::size_t, 2> StreamSizes{std::size_t{1} << 20, std::size_t{16} << 20};
using bench::ChunkBytes;

struct StreamKind {
    const char* Name;
    std::string (*Make)(std::size_t);
};

constexpr std::array<StreamKind, 3> Kinds{{
    {"AnsiArt", bench::AnsiArt},
    {"PlainLines", bench::PlainLines},
    {"Positionings", bench::Positionings},
}};

constexpr std::array<int, 2> RowCounts{25, 50};

// The benchmark's name after the contender: "/AnsiArt/1MiB/25".
std::string Tail(const StreamKind& kind, std::size_t size, int rows) {
    return std::string("/") + kind.Name + "/" + std::to_string(size >> 20) + "MiB/" +
           std::to_string(rows);
}

// Bytes per second counted in 10^6, not 2^20, so that the console lines read as the README's MB/s.
void Processed(benchmark::State& state, std::size_t bytes) {
    state.counters["MB/s"] = benchmark::Counter(static_cast<double>(bytes),
                                                benchmark::Counter::kIsIterationInvariantRate,
                                                benchmark::Counter::OneK::kIs1000);
}

void Trevolan(benchmark::State& state, const std::string& bytes, int rows) {
    bench::StartRenderer(rows);
    for (auto _ : state) {
        bench::RenderAll(bytes);
        benchmark::ClobberMemory();
    }
    Processed(state, bytes.size());
}

void LibVterm(benchmark::State& state, const std::string& bytes, int rows) {
    VTerm* vt = vterm_new(rows, 80);
    vterm_set_utf8(vt, 0);
    VTermScreen* screen = vterm_obtain_screen(vt);
    vterm_screen_reset(screen, 1);
    for (auto _ : state) {
        for (std::size_t at = 0; at < bytes.size(); at += ChunkBytes) {
            const std::size_t n = std::min(ChunkBytes, bytes.size() - at);
            vterm_input_write(vt, bytes.data() + at, n);
        }
        benchmark::ClobberMemory();
    }
    vterm_free(vt);
    Processed(state, bytes.size());
}

// The floor: each byte stored into a cell and the cursor moved on, nothing parsed.
void StoreOnly(benchmark::State& state, const std::string& bytes, int rows) {
    bench::StoreCells cells(static_cast<std::size_t>(rows));
    for (auto _ : state) {
        bench::StoreAll(cells, bytes);
        benchmark::DoNotOptimize(cells.data());
        benchmark::ClobberMemory();
    }
    Processed(state, bytes.size());
}

// The renderer and the store-only loop in alternating passes over the same stream, their order
// swapped every pass: both see the same load on a shared machine, so the median of the ratios of
// neighbouring passes holds still where separate medians move by 2x.
constexpr int PairedPasses = 21;

struct Paired {
    double Ours;  // MB/s, median
    double Floor; // MB/s, median
    double Ratio; // median of ours / floor per pass
};

[[nodiscard]] double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

Paired MeasurePaired(const std::string& bytes, int rows) {
    using Clock = std::chrono::steady_clock;
    bench::StartRenderer(rows);
    bench::StoreCells cells(static_cast<std::size_t>(rows));
    const auto seconds = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
    const auto timeOurs = [&] {
        const auto start = Clock::now();
        bench::RenderAll(bytes);
        benchmark::ClobberMemory();
        return seconds(Clock::now() - start);
    };
    const auto timeFloor = [&] {
        const auto start = Clock::now();
        bench::StoreAll(cells, bytes);
        benchmark::DoNotOptimize(cells.data());
        benchmark::ClobberMemory();
        return seconds(Clock::now() - start);
    };
    timeOurs();
    timeFloor();
    std::vector<double> ours;
    std::vector<double> floor;
    std::vector<double> ratio;
    const double megabytes = static_cast<double>(bytes.size()) / 1e6;
    for (int pass = 0; pass < PairedPasses; ++pass) {
        double a = 0;
        double b = 0;
        if (pass % 2 == 0) {
            a = timeOurs();
            b = timeFloor();
        } else {
            b = timeFloor();
            a = timeOurs();
        }
        ours.push_back(megabytes / a);
        floor.push_back(megabytes / b);
        ratio.push_back(b / a);
    }
    return {Median(ours), Median(floor), Median(ratio)};
}

// The console table as usual, then each stream's figures side by side.
class RatioReporter final : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        // With repetitions the median stands for the benchmark; it is reported after the runs.
        for (const Run& run : runs) {
            const auto rate = run.counters.find("MB/s");
            if (run.error_occurred || rate == run.counters.end()) {
                continue;
            }
            if (run.run_type == Run::RT_Iteration ||
                (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")) {
                rates[run.run_name.str()] = rate->second.value / 1e6;
            }
        }
    }

    void PrintRatios() {
        std::printf("\n%-14s %4s %4s %14s %14s %14s %9s %9s\n", "stream", "MiB", "rows",
                    "trevolan MB/s", "libvterm MB/s", "store MB/s", "/libvterm", "/store");
        for (const StreamKind& kind : Kinds) {
            for (std::size_t size : StreamSizes) {
                for (int rows : RowCounts) {
                    const std::string tail = Tail(kind, size, rows);
                    const double ours = rates["Trevolan" + tail];
                    const double peer = rates["libvterm" + tail];
                    const double floor = rates["StoreOnly" + tail];
                    std::printf("%-14s %4zu %4d %14.1f %14.1f %14.1f %8.1fx %8.2fx\n", kind.Name,
                                size >> 20, rows, ours, peer, floor, peer > 0 ? ours / peer : 0.0,
                                floor > 0 ? ours / floor : 0.0);
                }
            }
        }
    }

private:
    std::map<std::string, double> rates;
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    std::vector<std::string> streams;
    for (const StreamKind& kind : Kinds) {
        for (std::size_t size : StreamSizes) {
            streams.push_back(kind.Make(size));
        }
    }
    std::size_t next = 0;
    for (const StreamKind& kind : Kinds) {
        for (std::size_t size : StreamSizes) {
            const std::string& bytes = streams[next++];
            for (int rows : RowCounts) {
                const std::string tail = Tail(kind, size, rows);
                benchmark::RegisterBenchmark(("Trevolan" + tail).c_str(), Trevolan, bytes, rows);
                if (size == StreamSizes.front()) {
                    benchmark::RegisterBenchmark(("libvterm" + tail).c_str(), LibVterm, bytes,
                                                 rows);
                }
                benchmark::RegisterBenchmark(("StoreOnly" + tail).c_str(), StoreOnly, bytes, rows);
            }
        }
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();

    std::printf("\nPaired passes (median of %d), renderer against the store-only loop:\n",
                PairedPasses);
    std::printf("%-14s %4s %4s %14s %14s %9s\n", "stream", "MiB", "rows", "trevolan MB/s",
                "store MB/s", "/store");
    next = 0;
    for (const StreamKind& kind : Kinds) {
        for (std::size_t size : StreamSizes) {
            const std::string& bytes = streams[next++];
            for (int rows : RowCounts) {
                const Paired p = MeasurePaired(bytes, rows);
                std::printf("%-14s %4zu %4d %14.1f %14.1f %8.2fx\n", kind.Name, size >> 20, rows,
                            p.Ours, p.Floor, p.Ratio);
            }
        }
    }
    benchmark::Shutdown();
    return 0;
}
