// The local ANSI renderer: draws the bytes bound for the caller on the local console.
#pragma once

#include <array>
#include <cstdint>
#include <iosfwd>
#include <string_view>

#include "base/BoundedString.h"

namespace console {

enum class RenderStateId : std::uint8_t {
    Text = 0,
    Escape = 1,
    Bracket = 2,
    Separator = 3,
    AfterNumber = 4,
    Quoted = 5,
    Number = 6,
};

using ControlCharHandler = void (*)(std::uint8_t c);
using ReportHandler = void (*)(std::string_view report);

// BEL a 500 Hz tone of 50 ms and 50 ms of silence, BS erases the character before the cursor,
// TAB moves to the next tab stop before column 71; every other byte goes to the console.
void DefaultControlChar(std::uint8_t c);
// The cursor-position report goes nowhere unless someone wants it.
void DiscardReport(std::string_view report);

struct RendererState {
    RenderStateId RenderState = RenderStateId::Text;
    std::array<std::uint16_t, 10> RenderParams{};
    std::uint16_t RenderParamCount = 0;
    base::BoundedString<255> RenderText;
    char QuoteChar = 0;
    bool RenderReverse = false;
    std::uint8_t SavedX = 0;
    std::uint8_t SavedY = 0;
    ControlCharHandler ControlCharHook = DefaultControlChar;
    ReportHandler ReportHook = DiscardReport;
    // What has been written to AnsiOutput and not yet drawn.
    std::array<char, 128> OutputBuffer{};
    std::uint8_t OutputCount = 0;
};

extern RendererState Renderer;

// Draws each byte in order; the parser's state carries over to the next call.
void Render(std::string_view text);

// A text stream for code that writes with stream output: what is written is gathered, 128 bytes
// at most, and drawn by Render when the buffer is full or the stream is flushed.
[[nodiscard]] std::ostream& AnsiOutput();

// Start-up: parser at rest, the report discarded, control characters to the default handler,
// AnsiOutput open and empty.
void InitRenderer();

} // namespace console
