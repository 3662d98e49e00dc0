// One pass of one renderer over one stream, for callgrind: instructions per byte without timing
// noise. Usage: bench_renderer_once trevolan|store STREAM ROWS [MiB].
// Also the whole-process peer of trevolan-preview (bench/preview): bench_renderer_once write
// STREAM MiB FILE writes a stream to FILE, and bench_renderer_once libvterm FILE ROWS draws FILE
// through libvterm in 4 KB reads and prints its screen's text and colours, as the preview's dump
// does with the door's renderer.
#include "base/ScreenImage.h"
#include "bench/Contenders.h"
#include "bench/Streams.h"
#include "console/AnsiRenderer.h"
#include "console/Console.h"

#include <vterm.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

[[nodiscard]] std::string MakeStream(const std::string& kind, std::size_t bytes) {
    if (kind == "AnsiArt") {
        return bench::AnsiArt(bytes);
    }
    if (kind == "PlainLines") {
        return bench::PlainLines(bytes);
    }
    if (kind == "Positionings") {
        return bench::Positionings(bytes);
    }
    std::fprintf(stderr, "unknown stream %s\n", kind.c_str());
    std::exit(2);
}

// The file through libvterm, then one line per row: the characters, then each cell's colours.
int DrawWithLibVterm(const char* path, int rows) {
    std::FILE* in = std::fopen(path, "rb");
    if (in == nullptr) {
        std::perror(path);
        return 1;
    }
    VTerm* vt = vterm_new(rows, 80);
    vterm_set_utf8(vt, 0);
    VTermScreen* screen = vterm_obtain_screen(vt);
    vterm_screen_reset(screen, 1);
    std::array<char, bench::ChunkBytes> chunk{};
    for (std::size_t n = 0; (n = std::fread(chunk.data(), 1, chunk.size(), in)) > 0;) {
        vterm_input_write(vt, chunk.data(), n);
    }
    std::fclose(in);
    std::string out;
    for (int row = 0; row < rows; ++row) {
        std::string colours;
        for (int column = 0; column < 80; ++column) {
            VTermScreenCell cell{};
            vterm_screen_get_cell(screen, VTermPos{row, column}, &cell);
            out +=
                cell.chars[0] != 0 && cell.chars[0] < 128 ? static_cast<char>(cell.chars[0]) : ' ';
            char hex[8];
            std::snprintf(hex, sizeof hex, "%02X",
                          (cell.fg.indexed.idx & 15) | ((cell.bg.indexed.idx & 7) << 4));
            colours += hex;
        }
        out += '\n';
        out += colours;
        out += '\n';
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    vterm_free(vt);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc >= 5 && std::string_view(argv[1]) == "write") {
        const std::string stream =
            MakeStream(argv[2], static_cast<std::size_t>(std::atoi(argv[3])) << 20);
        std::FILE* out = std::fopen(argv[4], "wb");
        if (out == nullptr || std::fwrite(stream.data(), 1, stream.size(), out) != stream.size() ||
            std::fclose(out) != 0) {
            std::perror(argv[4]);
            return 1;
        }
        return 0;
    }
    if (argc >= 4 && std::string_view(argv[1]) == "libvterm") {
        return DrawWithLibVterm(argv[2], std::atoi(argv[3]));
    }
    if (argc < 4) {
        std::fprintf(stderr,
                     "usage: %s trevolan|store AnsiArt|PlainLines|Positionings ROWS [MiB]\n"
                     "       %s write STREAM MiB FILE\n"
                     "       %s libvterm FILE ROWS\n",
                     argv[0], argv[0], argv[0]);
        return 2;
    }
    const std::string who = argv[1];
    const int rows = std::atoi(argv[3]);
    const std::string stream =
        MakeStream(argv[2], static_cast<std::size_t>(argc > 4 ? std::atoi(argv[4]) : 1) << 20);
    if (who == "store") {
        bench::StoreCells cells(static_cast<std::size_t>(rows));
        bench::StoreAll(cells, stream);
        std::printf("%zu bytes, %d\n", stream.size(), cells[0][0].Char);
        return 0;
    }
    bench::StartRenderer(rows);
    bench::RenderAll(stream);
    std::printf("%zu bytes, cursor %d,%d\n", stream.size(), console::WhereX(), console::WhereY());
    return 0;
}
