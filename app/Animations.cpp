#include "app/Animations.h"

#include "door/Input.h"
#include "door/Output.h"
#include "door/Session.h"
#include "platform/Platform.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <random>
#include <span>
#include <string_view>

namespace app {

namespace {

using door::Session;

constexpr std::string_view ShortText = "PReSS eNTeR";
constexpr std::string_view LongText = "[   ] PReSS eNTeR [   ]";
constexpr std::uint8_t ParkColumn = 1;
constexpr std::uint8_t ParkRow = 48;
constexpr std::uint8_t Enter = 13;

// One pass of an animation: the colour set before the left part (none when 0), both parts.
struct Frame {
    std::uint8_t Foreground;
    std::string_view Left;
    std::string_view Right;
};

constexpr std::array<Frame, 4> StyleOne{{
    {0, " [", " ] "},
    {0, "  [", "] "},
    {0, " [ ", " ]"},
    {0, "[ ", "  ]"},
}};

// A dot inside each box, running outward and back as it flares: its colour, its place in the
// left box (the right box mirrors it), and its size.
struct Dot {
    std::uint8_t Foreground;
    std::uint8_t Place; // 0-2 from the left edge of the left box
    std::uint8_t Size;  // 0 small dot, 1 middle, 2 large
};

constexpr std::array<Dot, 12> DotPhases{{
    {8, 0, 0},
    {7, 0, 1},
    {15, 0, 2},
    {7, 0, 1},
    {8, 0, 0},
    {8, 1, 0},
    {8, 2, 0},
    {7, 2, 1},
    {15, 2, 2},
    {7, 2, 1},
    {8, 2, 0},
    {8, 1, 0},
}};

// The frames of a dot style: style 2 draws a bullet and a square, style 3 an "o" and an "O".
struct DotFrames {
    std::array<std::array<char, 3>, 12> Left{};
    std::array<std::array<char, 3>, 12> Right{};
    std::array<Frame, 12> Frames{};

    constexpr DotFrames(char middle, char large) {
        const std::array<char, 3> glyphs{'\xFA', middle, large};
        for (std::size_t i = 0; i < DotPhases.size(); ++i) {
            const Dot& dot = DotPhases[i];
            Left[i] = {' ', ' ', ' '};
            Right[i] = {' ', ' ', ' '};
            Left[i][dot.Place] = glyphs[dot.Size];
            Right[i][2U - dot.Place] = glyphs[dot.Size];
            // The views point into this record, which lives for the whole run.
            Frames[i] = {dot.Foreground, {Left[i].data(), 3}, {Right[i].data(), 3}};
        }
    }
    DotFrames(const DotFrames&) = delete;
    DotFrames& operator=(const DotFrames&) = delete;
};

constexpr DotFrames Bullets('\xF9', '\xFE');
constexpr DotFrames Rings('o', 'O');

// A stick spinning outward from the text and back, on each side.
constexpr std::string_view F1 = "      |";
constexpr std::string_view F2 = "     \\ ";
constexpr std::string_view F3 = "     - ";
constexpr std::string_view F4 = "    /  ";
constexpr std::string_view F5 = "   |   ";
constexpr std::string_view F6 = "  \\    ";
constexpr std::string_view F7 = "  -    ";
constexpr std::string_view F8 = " /     ";
constexpr std::string_view F9 = "|      ";

constexpr std::array<Frame, 16> StyleFour{{
    {15, F1, F9},
    {7, F2, F8},
    {0, F3, F7},
    {8, F4, F6},
    {0, F5, F5},
    {0, F6, F4},
    {0, F7, F3},
    {0, F8, F2},
    {0, F9, F1},
    {0, F8, F2},
    {0, F7, F3},
    {0, F6, F4},
    {0, F5, F5},
    {0, F4, F6},
    {7, F3, F7},
    {0, F2, F8},
}};

struct Style {
    std::string_view Text;
    std::span<const Frame> Frames;
    int LeftOffset; // from the text's column
    int RightOffset;
    std::uint16_t Delay;
    bool PauseAtSquares; // an extra delay after the right part of phases 3 and 9
};

[[nodiscard]] Style StyleOf(int style) {
    switch (style) {
    case 2: return {LongText, Bullets.Frames, 1, 19, 5, true};
    case 3: return {LongText, Rings.Frames, 1, 19, 5, true};
    case 4: return {ShortText, StyleFour, -8, 12, 5, false};
    default: return {ShortText, StyleOne, -4, 12, 10, false};
    }
}

void Park() {
    door::MoveCursor(ParkColumn, ParkRow);
}

void SendAt(int column, int row, std::string_view text) {
    door::MoveCursor(static_cast<std::uint8_t>(column), static_cast<std::uint8_t>(row));
    door::SendString(text);
}

// The typed text: the "P" and the first "e" of "eNTeR" white, the letter after each light grey,
// the rest dark grey.
void TypeText(std::string_view text, int column, int row) {
    door::MoveCursor(static_cast<std::uint8_t>(column), static_cast<std::uint8_t>(row));
    door::SetForeground(8);
    door::SetBackground(0);
    const std::size_t lead = text.size() == LongText.size() ? 6 : 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const std::size_t n = i + 1 - lead; // character number within "PReSS eNTeR"
        if (i >= lead) {
            if (n == 1 || n == 7) {
                door::SetForeground(15);
            } else if (n == 2 || n == 8) {
                door::SetForeground(7);
            } else if (n == 3 || n == 9) {
                door::SetForeground(8);
            }
        }
        door::SendString(text.substr(i, 1));
    }
}

} // namespace

int PickPromptStyle() {
    const auto now = platform::Host.Time != nullptr ? platform::Host.Time->Now().count() : 0;
    std::mt19937 generator(static_cast<std::uint32_t>(now ^ (now >> 32)));
    std::uniform_int_distribution<int> pick(1, 4);
    return pick(generator);
}

void PressEnterPrompt() {
    PlayPressEnterPrompt(PickPromptStyle());
}

void PlayPressEnterPrompt(int styleNumber) {
    // A screen length of 0 or 1 would put the prompt above the screen: it goes on row 1.
    const int row = std::clamp(static_cast<int>(Session.ScreenLength) - 1, 1, 48);
    const Style style = StyleOf(styleNumber);
    const int column = 40 - static_cast<int>(style.Text.size() / 2);
    TypeText(style.Text, column, row);
    const auto unit = platform::Host.Options.DelayUnit;
    door::Deadline next = door::Now();
    for (std::size_t phase = 0;; phase = (phase + 1) % style.Frames.size()) {
        const Frame& frame = style.Frames[phase];
        if (frame.Foreground != 0) {
            door::SetForeground(frame.Foreground);
        }
        SendAt(column + style.LeftOffset, row, frame.Left);
        SendAt(column + style.RightOffset, row, frame.Right);
        Park();
        // A frame stays for its delay and the key poll's time after it, longer at the squares;
        // the keys are read as they come. A door that fell behind does not hurry to catch up.
        const int units =
            style.Delay + (style.PauseAtSquares && (phase == 2 || phase == 8) ? 5 : 0);
        next = std::max(next + std::chrono::duration_cast<std::chrono::microseconds>(unit * units) +
                            door::PollTime(),
                        door::Now());
        for (;;) {
            if (door::AwaitKey(next)) {
                if (door::GetKey() == Enter) {
                    return;
                }
            } else if (door::Now() >= next) {
                break;
            }
        }
    }
}

void LogoutAnimation() {
    // Screen lengths of 0 and 1 would put the line above the screen: it goes on row 1.
    const int row = std::max(static_cast<int>(Session.ScreenLength) / 2 - 1, 1);
    door::RetraceDelay(20);
    door::SetBackground(7);
    door::ClearScreen();
    door::RetraceDelay(15);
    door::SetBackground(0);
    door::ClearScreen();

    door::SetForeground(7);
    SendAt(1, row, door::RepeatChar('\xC4', 79));
    Park();
    door::RetraceDelay(10);

    for (int i = 1; i <= 39; ++i) {
        SendAt(i, row, " ");
        SendAt(80 - i, row, " ");
        Park();
        door::RetraceDelay(1);
    }

    constexpr std::array<std::uint8_t, 5> fade{0, 15, 7, 8, 0}; // the first keeps light grey
    for (std::size_t i = 0; i < fade.size(); ++i) {
        if (i > 0) {
            door::SetForeground(fade[i]);
        }
        SendAt(40, row, "\xFA");
        Park();
        if (i < 4) {
            door::RetraceDelay(15);
        }
    }
    // The last frame has no delay after it: a caller who left during it is noticed here, before
    // the door hands on a call that has ended.
    door::SleepUntil(door::Now());
}

} // namespace app
