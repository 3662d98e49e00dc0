// The screen preview: a display file drawn as the door draws it locally, printed for a sysop.
#pragma once

#include <cstdint>
#include <istream>
#include <span>
#include <string>
#include <vector>

namespace tools {

enum class PreviewFormat : std::uint8_t { Ansi, Dump, Html };

struct PreviewOptions {
    int Rows = 25;
    PreviewFormat Format = PreviewFormat::Ansi;
    std::vector<std::string> Files; // "-" is standard input
    bool Help = false;              // --help: the usage and the options, nothing drawn
    bool Version = false;
};

// What --help prints: the usage and every option, as trevolan --help does for the door.
[[nodiscard]] std::string PreviewHelpText();

// Empty when the arguments are good; else what is wrong with them.
[[nodiscard]] std::string ParsePreviewArguments(std::span<const std::string> args,
                                                PreviewOptions& options);

// A fresh 80-column screen of the rows asked (25, 43 or 50), the whole screen as the window,
// attribute 7, the cursor at 1,1, and the renderer at rest: the local screen before a screen file.
// A bell in the file is silent. The platform's clock must be installed.
void StartPreviewScreen(int rows);

// Streams the bytes through the local ANSI renderer one piece at a time, so a file of any size
// costs one small buffer. False when the stream could not be read to its end.
[[nodiscard]] bool RenderPreview(std::istream& in);

// The screen as drawn: for a UTF-8 terminal, in the screen-dump format, or as HTML.
[[nodiscard]] std::string PreviewAnsi();
[[nodiscard]] std::string PreviewDump();

// A standalone page: its head, one grid per screen, its end.
[[nodiscard]] std::string HtmlPageStart();
[[nodiscard]] std::string PreviewHtml(const std::string& title);
[[nodiscard]] std::string HtmlPageEnd();

} // namespace tools
