// One pass of one renderer over one stream, for callgrind: instructions per byte without timing
// noise. Usage: bench_renderer_once trevolan|store STREAM ROWS [MiB].
#include "base/ScreenImage.h"
#include "bench/Contenders.h"
#include "bench/Streams.h"
#include "console/AnsiRenderer.h"
#include "console/Console.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

// The whole stream is built before either contender starts, and exactly one pass runs over it. A
// first argument other than "store" selects the renderer. ROWS must be 1 or more, since the store
// path reads cells[0][0].
int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr,
                     "usage: %s trevolan|store AnsiArt|PlainLines|Positionings ROWS [MiB]\n",
                     argv[0]);
        return 2;
    }
    const std::string who = argv[1];
    const std::string kind = argv[2];
    const int rows = std::atoi(argv[3]);
    // MiB to bytes: an argument of 2 gives 2 << 20 = 2097152; without one the stream is 1 MiB.
    const std::size_t bytes = static_cast<std::size_t>(argc > 4 ? std::atoi(argv[4]) : 1) << 20;
    std::string stream;
    if (kind == "AnsiArt") {
        stream = bench::AnsiArt(bytes);
    } else if (kind == "PlainLines") {
        stream = bench::PlainLines(bytes);
    } else if (kind == "Positionings") {
        stream = bench::Positionings(bytes);
    } else {
        std::fprintf(stderr, "unknown stream %s\n", kind.c_str());
        return 2;
    }
    if (who == "store") {
        bench::StoreCells cells(static_cast<std::size_t>(rows));
        bench::StoreAll(cells, stream);
        // Printing a cell reads the result back, so the stores cannot be dropped as unused work.
        std::printf("%zu bytes, %d\n", stream.size(), cells[0][0].Char);
        return 0;
    }
    bench::StartRenderer(rows);
    bench::RenderAll(stream);
    std::printf("%zu bytes, cursor %d,%d\n", stream.size(), console::WhereX(), console::WhereY());
    return 0;
}
