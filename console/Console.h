// The local text console: screen, window, cursor, attribute, text modes, keyboard and speaker.
#pragma once

#include "base/ScreenImage.h"
#include "platform/Frontend.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace console {

struct Window {
    int Left = 1;
    int Top = 1;
    int Right = 80;
    int Bottom = 25;
};

struct ToneEvent {
    int Hz; // 0 = silence
    std::chrono::microseconds At;
};

// The BIOS keyboard buffer: key bytes in order, an extended key as 0 and then its scan code.
struct KeyQueue {
    std::array<std::uint8_t, 256> Bytes{};
    std::uint8_t Head = 0;
    std::uint16_t Count = 0;
};

struct ConsoleState {
    base::ScreenImage Image;
    Window Win;
    std::uint8_t Attribute = 7;
    std::uint16_t Mode = 3; // 256 added with the 8x8 font
    KeyQueue Keys;
    bool CtrlBreakPending = false;
    // The latest tones and silences, oldest first; a long run keeps at most MaxToneEvents.
    std::vector<ToneEvent> Tones;
};

extern ConsoleState Screen;

inline constexpr std::uint8_t StartAttribute = 7;
inline constexpr std::uint16_t ColourText80 = 3;
inline constexpr std::uint16_t Font8x8 = 256;
inline constexpr std::size_t MaxToneEvents = 1024;

// Start-up: 80-column colour text, the model handed to the frontends.
void InitConsole();
// The keys queued now stay queued through the next InitConsole, as the BIOS keeps keys typed
// ahead of a program: those the sysop typed at a monitor while the node waited for its caller.
void KeepTypedKeys();

// Foreground 0-15 clears blink; 16 and above take the low four bits and set blink.
void SetTextColour(std::uint8_t colour);
void SetTextBackground(std::uint8_t colour);
void SetTextAttribute(std::uint8_t attribute);
[[nodiscard]] std::uint8_t TextAttribute();

// Later positions are relative to the window; an impossible window is ignored.
void SetWindow(int left, int top, int right, int bottom);
// A position outside the window is ignored.
void GoToXY(int column, int row);
[[nodiscard]] int WhereX();
[[nodiscard]] int WhereY();
void ClearWindow();
void ClearToEndOfLine();
void InsertLine();
void DeleteLine();
// CR, LF, BS and BEL act; every other byte is its glyph. Wraps and scrolls inside the window.
void WriteText(std::string_view text);
void WriteChar(std::uint8_t c);
// The renderer's path for plain text: the bytes from the start of `text` up to the first one
// below 32 (or the first blank too, when blankIsControl), each drawn as its glyph with the
// wrapping and scrolling of WriteChar, one row segment at a time. Returns how many were drawn.
[[nodiscard]] std::size_t WriteGlyphs(std::string_view text, bool blankIsControl);
// Every byte drawn as its glyph, control bytes included, with the same wrapping and scrolling:
// for texts from outside (names, messages) that must show as they are and never act.
void WriteRun(std::string_view glyphs);

// 0-3 as the PC's text modes; adding 256 selects the 8x8 font (50 rows).
void SetTextMode(std::uint16_t mode);
[[nodiscard]] std::uint16_t CurrentMode();
[[nodiscard]] int DisplayRows();

// Screen memory: Columns x 2 bytes a row (character, attribute), 160 for 80 columns.
void ReadScreenMemory(std::span<std::uint8_t> out);
void WriteScreenMemory(std::span<const std::uint8_t> in);

// Bit 0 set during horizontal retrace, paced from the clock as a VGA's 31.5 kHz line rate.
[[nodiscard]] std::uint8_t DisplayStatus();

void Tone(int hz);
void Silence();
void Delay(std::chrono::milliseconds duration);

[[nodiscard]] bool KeyWaiting();
// True when a key (or a Ctrl-Break) is in the queue already; the frontends are not asked.
[[nodiscard]] bool KeyQueued();
// Waits for a key; an extended key reads as 0, then its scan code.
[[nodiscard]] std::uint8_t ReadKey();

// The keyboard queue as frontends and scripted keyboards fill it.
[[nodiscard]] platform::KeySink& Keyboard();

// Brings the frontends up to date and moves typed keys into the queue.
void PollFrontend();
// True while some frontend has a sysop at it (see Frontend::SysopPresent).
[[nodiscard]] bool SysopPresent();

} // namespace console
