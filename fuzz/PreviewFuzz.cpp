// `trevolan-preview`'s dump and HTML writers after any screen file and any title: both read back,
// by a plain parser of their own formats, to exactly the characters and attributes of the screen
// drawn, so that no byte of a file or a name can break out of a row, a cell or the page.
#include "base/Cp437.h"
#include "console/Console.h"
#include "platform/Clock.h"
#include "platform/Platform.h"
#include "tools/preview/Preview.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

// A cell as the HTML gives it: its code point, and its colours put back into one attribute byte,
// foreground in bits 0-3, background in bits 4-6 and the "k" class as bit 7.
struct ReadCell {
    char32_t Char = 0;
    int Attribute = -1;
};

// Aborts rather than asserts, so a failed check still stops the run when NDEBUG is defined.
void Check(bool holds) {
    if (!holds) {
        std::abort();
    }
}

// The next UTF-8 character of text at pos; an invalid sequence fails the check.
char32_t NextUtf8(std::string_view text, std::size_t& pos) {
    Check(pos < text.size());
    const auto lead = static_cast<unsigned char>(text[pos++]);
    int more = 0;
    char32_t c = lead;
    // The lead byte gives the number of bytes to follow and its own low bits. Three bytes are
    // enough for code page 437, and E2 96 88 reads as 2, then 0x96, then U+2588.
    if (lead >= 0xE0) {
        more = 2;
        c = lead & 0x0Fu;
    } else if (lead >= 0xC0) {
        more = 1;
        c = lead & 0x1Fu;
    } else {
        // A continuation byte (0x80-0xBF) cannot start a character.
        Check(lead < 0x80);
    }
    for (; more > 0; --more) {
        // Tested before each read, so a character cut off by the end of the row aborts instead of
        // reading past it.
        Check(pos < text.size());
        const auto next = static_cast<unsigned char>(text[pos++]);
        Check((next & 0xC0) == 0x80);
        c = (c << 6) | (next & 0x3Fu);
    }
    return c;
}

// The digit's position in the list is its value; lower-case digits fail.
int HexDigit(char c) {
    const std::string_view digits = "0123456789ABCDEF";
    const std::size_t at = digits.find(c);
    Check(at != std::string_view::npos);
    return static_cast<int>(at);
}

// Empty lines are kept, since a missing one would shift the rows after it: "a\n\nb\n" gives "a",
// "" and "b".
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
        lines.push_back(text.substr(start, nl - start));
    }
    Check(start == text.size()); // the last line is ended too
    return lines;
}

void CheckDump(const base::ScreenImage& screen, const std::string& dump) {
    const auto lines = Lines(dump);
    Check(lines.size() == 1 + 2 * static_cast<std::size_t>(screen.Rows));
    Check(lines[0].starts_with("screen " + std::to_string(screen.Columns) + "x" +
                               std::to_string(screen.Rows) + " cursor "));
    for (int r = 1; r <= screen.Rows; ++r) {
        const auto cells = screen.Row(r);
        const std::string& text = lines[static_cast<std::size_t>(r)];
        const std::string& attributes = lines[static_cast<std::size_t>(screen.Rows + r)];
        const auto columns = static_cast<std::size_t>(screen.Columns);
        Check(attributes.size() == 2 * columns);
        std::size_t pos = 0;
        for (std::size_t c = 0; c < columns; ++c) {
            Check(NextUtf8(text, pos) == base::Cp437ToUnicode[cells[c].Char]);
            // High digit first: "1F" is 1 * 16 + 15 = 31.
            Check(HexDigit(attributes[2 * c]) * 16 + HexDigit(attributes[2 * c + 1]) ==
                  cells[c].Attribute);
        }
        // Characters differ in byte length, so only decoding every column shows whether the row
        // holds anything extra.
        Check(pos == text.size());
    }
}

// Text with its entities read back; a bare "&", "<" or ">" fails the check.
std::string Unescape(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        Check(text[i] != '<' && text[i] != '>');
        if (text[i] != '&') {
            out.push_back(text[i]);
            continue;
        }
        const std::size_t end = text.find(';', i);
        Check(end != std::string_view::npos);
        const std::string_view entity = text.substr(i, end - i + 1);
        if (entity == "&amp;") {
            out.push_back('&');
        } else if (entity == "&lt;") {
            out.push_back('<');
        } else if (entity == "&gt;") {
            out.push_back('>');
        } else if (entity == "&quot;") {
            out.push_back('"');
        } else {
            Check(false);
        }
        // Goes on after the semicolon, so nothing is decoded twice: "&amp;lt;" becomes "&lt;" and
        // not "<".
        i = end;
    }
    return out;
}

// One row of the grid: spans whose classes name the colours, each holding its cells' text.
std::vector<ReadCell> ParseHtmlRow(std::string_view row) {
    std::vector<ReadCell> cells;
    while (!row.empty()) {
        // Each pass takes one span off the front, so stray text between spans or after the last
        // one fails here.
        Check(row.starts_with("<span class=\"f"));
        const std::size_t open = row.find("\">");
        Check(open != std::string_view::npos);
        int attribute = 0;
        // The class list starts at offset 13, just after the opening quote. "f7 b1 k" gives 7 |
        // 0x10 | 0x80 = 0x97.
        for (std::string_view classes = row.substr(13, open - 13); !classes.empty();) {
            const std::size_t end = std::min(classes.find(' '), classes.size());
            const std::string_view name = classes.substr(0, end);
            // The last class has no space after it; the limit keeps remove_prefix from going past
            // the end of the view.
            classes.remove_prefix(std::min(end + 1, classes.size()));
            if (name == "k") {
                attribute |= 0x80;
                continue;
            }
            Check(name.size() >= 2 && name.size() <= 3 && (name[0] == 'f' || name[0] == 'b'));
            int value = 0;
            for (const char digit : name.substr(1)) {
                Check(digit >= '0' && digit <= '9');
                value = value * 10 + (digit - '0');
            }
            // A background stops at 7, because 8 shifted by four would land on bit 7, which
            // belongs to "k".
            Check(value < (name[0] == 'f' ? 16 : 8));
            attribute |= name[0] == 'f' ? value : value << 4;
        }
        const std::size_t close = row.find("</span>", open);
        Check(close != std::string_view::npos);
        const std::string text = Unescape(row.substr(open + 2, close - open - 2));
        for (std::size_t pos = 0; pos < text.size();) {
            cells.push_back({NextUtf8(text, pos), attribute});
        }
        row.remove_prefix(close + 7);
    }
    return cells;
}

void CheckHtml(const base::ScreenImage& screen, const std::string& title, const std::string& html) {
    const std::string head = "<h2>";
    Check(html.starts_with(head));
    const std::size_t titleEnd = html.find("</h2>\n<pre class=\"screen\">");
    Check(titleEnd != std::string::npos);
    // A title written unescaped could end the heading early or leave a bare "<"; either way it
    // fails here.
    Check(Unescape(std::string_view(html).substr(head.size(), titleEnd - head.size())) == title);
    const std::size_t gridStart = html.find('>', html.find("<pre", titleEnd)) + 1;
    Check(html.ends_with("</pre>\n"));
    // Drops the 7 characters of "</pre>\n" but keeps the newline of the last row, which Lines
    // requires.
    const auto rows = Lines(html.substr(gridStart, html.size() - gridStart - 7));
    Check(rows.size() == static_cast<std::size_t>(screen.Rows));
    for (int r = 1; r <= screen.Rows; ++r) {
        const auto read = ParseHtmlRow(rows[static_cast<std::size_t>(r - 1)]);
        const auto cells = screen.Row(r);
        const auto columns = static_cast<std::size_t>(screen.Columns);
        // Compared before the loop, which indexes both rows by column.
        Check(read.size() == columns);
        for (std::size_t c = 0; c < columns; ++c) {
            Check(read[c].Char == base::Cp437ToUnicode[cells[c].Char]);
            Check(read[c].Attribute == cells[c].Attribute);
        }
    }
}

} // namespace

// Byte 0: the rows to start with (25, 43, 50; the file may change the mode) and the title's length;
// then the title, then the screen file.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const int rows = data[0] % 3 == 0 ? 25 : data[0] % 3 == 1 ? 43 : 50;
    const std::string rest(static_cast<const char*>(static_cast<const void*>(data + 1)), size - 1);
    // The same byte serves twice: 100 gives 43 rows (100 % 3 is 1) and a title of up to 33 bytes,
    // less if the input is shorter.
    const std::size_t titleLength = std::min<std::size_t>(data[0] / 3, rest.size());
    const std::string title = rest.substr(0, titleLength);

    platform::VirtualClock clock;
    platform::Host = platform::Platform{};
    platform::Host.Time = &clock;
    tools::StartPreviewScreen(rows);
    std::istringstream file(rest.substr(titleLength));
    Check(tools::RenderPreview(file));
    const base::ScreenImage& screen = console::Screen.Image;
    CheckDump(screen, tools::PreviewDump());
    CheckHtml(screen, title, tools::PreviewHtml(title));
    // The host holds a pointer to the local clock, so it is reset before the clock goes out of
    // scope.
    platform::Host = platform::Platform{};
    return 0;
}
