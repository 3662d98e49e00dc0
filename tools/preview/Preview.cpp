/*
 * Carries a display file from raw bytes to printable text by way of the one global console screen.
 * StartPreviewScreen resets that screen, RenderPreview draws a stream onto it, and PreviewAnsi,
 * PreviewDump or PreviewHtml then reads the result without changing it. Because the screen is
 * shared, each file must be started, rendered and printed before the next is started. HTML output
 * also needs HtmlPageStart once before the first grid, for the colour classes the grids refer to,
 * and HtmlPageEnd once after the last.
 */
#include "tools/preview/Preview.h"

#include "base/Cp437.h"
#include "console/AnsiRenderer.h"
#include "console/Console.h"
#include "console/ScreenDump.h"
#include "platform/MonitorProtocol.h"

#include <array>
#include <string_view>

namespace tools {

namespace {

constexpr std::string_view Usage =
    "usage: trevolan-preview [--rows=25|43|50] [--format=ansi|dump|html] FILE...";

// The PC's 16 text colours as a VGA shows them.
constexpr std::array<std::string_view, 16> Palette{
    "#000000", "#0000AA", "#00AA00", "#00AAAA", "#AA0000", "#AA00AA", "#AA5500", "#AAAAAA",
    "#555555", "#5555FF", "#55FF55", "#55FFFF", "#FF5555", "#FF55FF", "#FFFF55", "#FFFFFF",
};

// Works byte by byte, which is sound for UTF-8: the bytes of a multi-byte character are all above
// 0x7F and so never match one of the four escaped characters.
void AppendEscapedHtml(std::string& out, std::string_view text) {
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out.push_back(c); break;
        }
    }
}

// The preview has no speaker: a bell neither sounds nor waits. Every other control acts as it does
// on the door's local screen.
void PreviewControlChar(std::uint8_t c) {
    if (c != 7) {
        console::DefaultControlChar(c);
    }
}

// The code page character becomes UTF-8 first and is escaped after, since a cell can hold markup
// itself: 0x3C comes out as "&lt;", while 0xDB comes out as a full block.
void AppendCellHtml(std::string& out, std::uint8_t c) {
    std::string glyph;
    base::AppendUtf8(glyph, c);
    AppendEscapedHtml(out, glyph);
}

} // namespace

std::string PreviewHelpText() {
    return std::string(Usage) +
           "\n"
           "Draws each screen FILE (- for standard input) through the door's local ANSI renderer,\n"
           "as the sysop's local screen shows it.\n"
           "  --rows=N               the screen's rows: 25 (the default), 43 or 50\n"
           "  --format=ansi          colour sequences and UTF-8 for this terminal (the default)\n"
           "  --format=dump          the door's screen-dump format\n"
           "  --format=html          one HTML page with a grid per file\n"
           "  --help, --version      this text; the version\n"
           "Exit status: 0 every file drawn, 1 a file not read, 2 bad arguments.\n";
}

std::string ParsePreviewArguments(std::span<const std::string> args, PreviewOptions& options) {
    bool optionsEnded = false;
    for (const std::string& arg : args) {
        // Returns at once, so later arguments go unchecked and no FILE is needed. "--help
        // --rows=99" shows the help, but "--rows=99 --help" reports the bad row count.
        if (!optionsEnded && (arg == "--help" || arg == "-h")) {
            options.Help = true;
            return {};
        }
        if (!optionsEnded && arg == "--version") {
            options.Version = true;
            return {};
        }
        // The first -- is swallowed and turns option parsing off; after it "--rows=43", or a
        // second --, is a file name.
        if (!optionsEnded && arg == "--") {
            optionsEnded = true;
        } else if (!optionsEnded && arg.starts_with("--rows=")) {
            const std::string value = arg.substr(7);
            // The text is compared, not a number, so "025" and "+43" are refused and std::stoi
            // below cannot throw.
            if (value != "25" && value != "43" && value != "50") {
                return "--rows takes 25, 43 or 50\n" + std::string(Usage);
            }
            options.Rows = std::stoi(value);
        } else if (!optionsEnded && arg.starts_with("--format=")) {
            const std::string value = arg.substr(9);
            if (value == "ansi") {
                options.Format = PreviewFormat::Ansi;
            } else if (value == "dump") {
                options.Format = PreviewFormat::Dump;
            } else if (value == "html") {
                options.Format = PreviewFormat::Html;
            } else {
                return "--format takes ansi, dump or html\n" + std::string(Usage);
            }
        } else if (!optionsEnded && arg.starts_with("--")) {
            return "unknown option " + arg + "\n" + std::string(Usage);
        } else {
            // Besides plain names this takes "-" and single-dash words other than -h, as the
            // unknown-option test looks for two dashes.
            options.Files.push_back(arg);
        }
    }
    if (options.Files.empty()) {
        return std::string(Usage);
    }
    return {};
}

void StartPreviewScreen(int rows) {
    console::InitConsole();
    console::InitRenderer();
    console::Renderer.ControlCharHook = PreviewControlChar;
    // Both 43 and 50 rows start from the 8x8 font mode; 25 rows keep the mode InitConsole set.
    if (rows > 25) {
        console::SetTextMode(console::ColourText80 + console::Font8x8);
    }
    // An EGA's 43 rows: the 8x8 font on a shorter display.
    if (rows == 43) {
        // PreviewHtml loops up to Image.Rows, so this number sets how many lines come out. The
        // window must end at the same row, or text could be drawn below the part that is printed.
        console::Screen.Image.Rows = 43;
        console::SetWindow(1, 1, 80, 43);
    }
    console::SetTextAttribute(console::StartAttribute);
    console::GoToXY(1, 1);
}

bool RenderPreview(std::istream& in) {
    std::array<char, 4096> piece{};
    // The last read usually comes up short and puts the stream in a failed state, yet its bytes
    // still count, so gcount decides what is drawn. A file of 5000 bytes gives pieces of 4096 and
    // 904, and the loop ends after the second.
    while (in) {
        in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
        const auto got = static_cast<std::size_t>(in.gcount());
        if (got > 0) {
            console::Render(std::string_view(piece.data(), got));
        }
    }
    // Reaching the end is the one good way out of the loop. A stream that had failed before the
    // call draws nothing and gives false.
    return in.eof() && !in.bad();
}

std::string PreviewAnsi() {
    std::string out;
    platform::AppendScreenLines(out, console::Screen.Image);
    return out;
}

std::string PreviewDump() {
    return console::ScreenDumpText(console::Screen.Image, console::Screen.Attribute,
                                   console::Screen.Mode);
}

std::string HtmlPageStart() {
    std::string out =
        "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n"
        "<title>trevolan-preview</title>\n<style>\n"
        "body { background: #202020; color: #AAAAAA; font-family: sans-serif; }\n"
        "pre.screen { display: inline-block; margin: 0 0 2em 0; padding: 0; line-height: 1;\n"
        "  font-family: \"Perfect DOS VGA 437\", \"Px437 IBM VGA8\", \"DejaVu Sans Mono\", "
        "monospace;\n  font-size: 16px; background: #000000; }\n"
        ".k { animation: blink 1s steps(1) infinite; }\n"
        "@keyframes blink { 50% { color: transparent; } }\n";
    for (std::size_t i = 0; i < Palette.size(); ++i) {
        out += ".f" + std::to_string(i) + " { color: " + std::string(Palette[i]) + "; }\n";
    }
    // Backgrounds stop at 7 because an attribute has three bits for them; its top bit means
    // blinking and becomes class k.
    for (std::size_t i = 0; i < 8; ++i) {
        out += ".b" + std::to_string(i) + " { background: " + std::string(Palette[i]) + "; }\n";
    }
    out += "</style>\n</head>\n<body>\n";
    return out;
}

std::string PreviewHtml(const std::string& title) {
    const base::ScreenImage& screen = console::Screen.Image;
    std::string out = "<h2>";
    AppendEscapedHtml(out, title);
    out += "</h2>\n<pre class=\"screen\">";
    for (int r = 1; r <= screen.Rows; ++r) {
        const auto cells = screen.Row(r);
        // No attribute equals -1, so the first cell of a row opens a span. Starting over on each
        // row keeps spans from crossing line ends.
        int open = -1;
        for (int c = 0; c < screen.Columns; ++c) {
            const base::Cell cell = cells[static_cast<std::size_t>(c)];
            // Neighbouring cells with the same attribute share one span, so a row of a single
            // colour costs one tag instead of 80.
            if (cell.Attribute != open) {
                if (open >= 0) {
                    out += "</span>";
                }
                open = cell.Attribute;
                // Low four bits are the text colour, the next three the background, the top one
                // blink: 0x9E gives "f14 b1 k".
                out += "<span class=\"f" + std::to_string(cell.Attribute & 0x0F) + " b" +
                       std::to_string((cell.Attribute >> 4) & 0x07) +
                       ((cell.Attribute & 0x80) != 0 ? " k" : "") + "\">";
            }
            AppendCellHtml(out, cell.Char);
        }
        // Closes the span of the row's last run, which is still open here as long as the screen
        // has at least one column.
        out += "</span>\n";
    }
    out += "</pre>\n";
    return out;
}

std::string HtmlPageEnd() {
    return "</body>\n</html>\n";
}

} // namespace tools
