/*
 * Text helpers the format readers share: cutting a file into lines and making pieces of it fit for
 * display and comparison.
 */
#include "door/dropfiles/LineReader.h"

#include <algorithm>

namespace door::dropfiles {

// The result holds views into text, so the caller keeps that alive. Empty lines count, since
// fields go by line number: "a", CR LF, CR LF, "b" gives three lines.
std::vector<std::string_view> SplitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r' && text[i] != '\n') {
            continue;
        }
        lines.push_back(text.substr(start, std::min(i - start, LineLimit)));
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            ++i;
        }
        start = i + 1;
    }
    // A last line without an ending still counts, but a final line ending adds no empty line.
    if (start < text.size()) {
        lines.push_back(text.substr(start, std::min(text.size() - start, LineLimit)));
    }
    return lines;
}

std::string_view TrimBlanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
        s.remove_prefix(1);
    }
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) {
        s.remove_suffix(1);
    }
    return s;
}

std::string CleanText(std::string_view s) {
    std::string out;
    for (const char ch : s) {
        // Unsigned, so that CP437 bytes from 128 up pass the test.
        const auto c = static_cast<unsigned char>(ch);
        if (c >= 32 && c != 127) {
            out.push_back(ch);
        }
    }
    // Trimmed last, as dropping control bytes can bare a blank.
    return std::string(TrimBlanks(out));
}

std::string Upper(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return out;
}

std::string Quoted(std::string_view s) {
    std::string text = CleanText(s.substr(0, 40));
    return "'" + text + "'";
}

} // namespace door::dropfiles
