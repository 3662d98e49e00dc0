// What passes between the door and a sysop monitor: the screen as ANSI and UTF-8, keys as PC codes.
#pragma once

#include "base/ScreenImage.h"
#include "platform/Frontend.h"

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace platform {

// A row of the terminal that shows no line of the screen image (blanked by a scroll or a repaint).
inline constexpr std::uint8_t NoLine = 0xFF;

// What the receiving terminal is known to show, cell by cell.
struct FrameState {
    bool Valid = false; // false: unknown, the next frame repaints everything
    int Columns = 0;
    int Rows = 0;
    int Attribute = -1; // the SGR in force, -1 unknown
    int CursorColumn = 0;
    int CursorRow = 0;
    std::array<std::array<base::Cell, base::MaxColumns>, base::MaxRows> Cells{};
    // Which line of the image (its RowMap entry) each row of the terminal last showed, so that a
    // scroll of the image, which moves RowMap entries, is found and sent as a scroll.
    std::array<std::uint8_t, base::MaxRows> Lines{};
};

// Appends the bytes that bring a terminal showing `state` up to `screen`: a repaint when the state
// is not valid or the size changed; else the image's scrolls as scrolls of the terminal (a scroll
// region of the screen's rows and SU or SD, which xterm-like terminals fill with the colour in
// force), then the cells that differ from what the terminal shows, then the cursor. Nothing when
// nothing differs. Every cell goes through the code page 437 table and colours are the frame's own
// sequences, so no byte of the screen's contents reaches the terminal as a control. The dirty flags
// are not used: the cells are compared, so frames may be skipped without losing a change.
void AppendFrame(std::string& out, const base::ScreenImage& screen, FrameState& state);

// The screen for a terminal's scrolling area: the rows down to the last one with text, in colour,
// each ended by CR LF, the colours reset at the end.
void AppendScreenLines(std::string& out, const base::ScreenImage& screen);

// One row's characters as UTF-8, trailing blanks removed.
[[nodiscard]] std::string ScreenRowText(const base::ScreenImage& screen, int row);

// The SGR sequence that selects a PC attribute (bright foreground as bold, blink as blink).
void AppendAttribute(std::string& out, std::uint8_t attribute);

// Keys from a monitor: a byte 1-255 is a key; 0 and a byte is an extended key with that scan code;
// 0 and 0 is Ctrl-Break (the PC puts that pair in its buffer for Ctrl-Break).
struct MonitorKeyState {
    bool ExtendedNext = false;
};

void DecodeMonitorKeys(MonitorKeyState& state, std::span<const std::uint8_t> bytes, KeySink& sink);

// A sink that writes keys in the monitor's wire form; the detach key is kept back and noted.
class MonitorKeyEncoder final : public KeySink {
public:
    static constexpr std::uint8_t DetachKey = 29; // Ctrl-]

    void PushKey(std::uint8_t code) override;
    void PushExtended(std::uint8_t scan) override;
    void PushCtrlBreak() override;

    std::string Bytes;
    bool Detach = false;
};

} // namespace platform
