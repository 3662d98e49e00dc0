// Renderer throughput on three kinds of stream, beside libvterm and a store-only loop.
#include "base/ScreenImage.h"
#include "bench/Streams.h"
#include "console/AnsiRenderer.h"
#include "console/Console.h"

#include <benchmark/benchmark.h>
#include <vterm.h>

#include <array>
#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr std::size_t StreamBytes = 1 << 20;
constexpr std::size_t ChunkBytes = 4096;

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

void Processed(benchmark::State& state, std::size_t bytes) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(bytes));
}

void Trevolan(benchmark::State& state, const std::string& bytes, int rows) {
    console::InitConsole();
    if (rows > 25) {
        console::SetTextMode(console::ColourText80 | console::Font8x8);
    }
    console::InitRenderer();
    const std::string_view all(bytes);
    for (auto _ : state) {
        for (std::size_t at = 0; at < all.size(); at += ChunkBytes) {
            console::Render(all.substr(at, ChunkBytes));
        }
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
    std::vector<std::array<base::Cell, 80>> cells(static_cast<std::size_t>(rows));
    std::size_t row = 0;
    std::size_t column = 0;
    for (auto _ : state) {
        for (char c : bytes) {
            cells[row][column] = base::Cell{static_cast<std::uint8_t>(c), 7};
            if (++column == 80) {
                column = 0;
                if (++row == cells.size()) {
                    row = 0;
                }
            }
        }
        benchmark::DoNotOptimize(cells.data());
        benchmark::ClobberMemory();
    }
    Processed(state, bytes.size());
}

// The console table as usual, then each stream's figures side by side.
class RatioReporter final : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        // With repetitions the median stands for the benchmark; it is reported after the runs.
        for (const Run& run : runs) {
            const auto rate = run.counters.find("bytes_per_second");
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
        std::printf("\n%-14s %4s %14s %14s %14s %8s\n", "stream", "rows", "trevolan MB/s",
                    "libvterm MB/s", "store MB/s", "ratio");
        for (const StreamKind& kind : Kinds) {
            for (int rows : RowCounts) {
                const std::string tail = std::string("/") + kind.Name + "/" + std::to_string(rows);
                const double ours = rates["Trevolan" + tail];
                const double peer = rates["libvterm" + tail];
                const double floor = rates["StoreOnly" + tail];
                std::printf("%-14s %4d %14.1f %14.1f %14.1f %7.1fx\n", kind.Name, rows, ours, peer,
                            floor, peer > 0 ? ours / peer : 0.0);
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
    streams.reserve(Kinds.size());
    for (const StreamKind& kind : Kinds) {
        streams.push_back(kind.Make(StreamBytes));
    }
    for (std::size_t k = 0; k < Kinds.size(); ++k) {
        const std::string& bytes = streams[k];
        for (int rows : RowCounts) {
            const std::string tail = std::string("/") + Kinds[k].Name + "/" + std::to_string(rows);
            benchmark::RegisterBenchmark(("Trevolan" + tail).c_str(), Trevolan, bytes, rows);
            benchmark::RegisterBenchmark(("libvterm" + tail).c_str(), LibVterm, bytes, rows);
            benchmark::RegisterBenchmark(("StoreOnly" + tail).c_str(), StoreOnly, bytes, rows);
        }
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    benchmark::Shutdown();
    return 0;
}
