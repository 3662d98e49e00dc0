#include "console/AnsiRenderer.h"

#include "console/Console.h"

#include <algorithm>
#include <chrono>
#include <ostream>
#include <streambuf>
#include <string>

namespace console {

RendererState Renderer;

namespace {

constexpr std::uint8_t Esc = 27;
constexpr std::size_t MaxParams = 10;

[[nodiscard]] bool IsDigit(std::uint8_t c) {
    return c >= '0' && c <= '9';
}

[[nodiscard]] std::uint16_t& CurrentParam() {
    return Renderer.RenderParams[static_cast<std::size_t>(Renderer.RenderParamCount - 1)];
}

void NextParam() {
    if (Renderer.RenderParamCount < MaxParams) {
        ++Renderer.RenderParamCount;
    }
}

// A byte in plain text: printable ones are drawn, the rest go to the control handler.
void PlainText(std::uint8_t c) {
    if (c >= 33) {
        WriteChar(c);
    } else if (Renderer.ControlCharHook != nullptr) {
        Renderer.ControlCharHook(c);
    } else {
        DefaultControlChar(c);
    }
}

[[nodiscard]] std::uint8_t SwapHalves(std::uint8_t attribute) {
    return static_cast<std::uint8_t>(((attribute & 0x0F) << 4) | (attribute >> 4));
}

[[nodiscard]] std::uint8_t WithForeground(std::uint8_t attribute, int colour) {
    return static_cast<std::uint8_t>((attribute & 0xF8) | colour);
}

[[nodiscard]] std::uint8_t WithBackground(std::uint8_t attribute, int colour) {
    return static_cast<std::uint8_t>((attribute & 0x8F) | (colour << 4));
}

// ANSI colour order (black, red, green, yellow, blue, magenta, cyan, white) as PC colours.
constexpr std::array<int, 8> PcColour{0, 4, 2, 6, 1, 5, 3, 7};

void ApplyAttribute(std::uint16_t p) {
    std::uint8_t a = Screen.Attribute;
    if (Renderer.RenderReverse) {
        a = SwapHalves(a);
    }
    switch (p) {
    case 0:
        Renderer.RenderReverse = false;
        a = 7;
        break;
    case 1: a = static_cast<std::uint8_t>(a | 0x08); break;
    case 2:
    case 22: a = static_cast<std::uint8_t>(a & ~0x08); break;
    case 4: a = WithForeground(a, 1); break; // underline shows as blue, as on a colour card
    case 5: a = static_cast<std::uint8_t>(a | 0x80); break;
    case 7: Renderer.RenderReverse = true; break;
    case 24: a = WithForeground(a, 4); break; // red, the same as 31
    case 25: a = static_cast<std::uint8_t>(a & ~0x80); break;
    case 27: Renderer.RenderReverse = false; break;
    default:
        if (p >= 30 && p <= 37) {
            a = WithForeground(a, PcColour[p - 30U]);
        } else if (p >= 40 && p <= 47) {
            a = WithBackground(a, PcColour[p - 40U]);
        }
        break;
    }
    if (Renderer.RenderReverse) {
        a = SwapHalves(a);
    }
    Screen.Attribute = a;
}

// Inserting or deleting more lines than the window holds below the cursor changes nothing more.
[[nodiscard]] int LineCount(std::uint16_t p) {
    const int below = Screen.Win.Bottom - Screen.Image.CursorRow + 1;
    return std::min(static_cast<int>(p), below);
}

void Report() {
    std::string report = "\x1B[";
    report += std::to_string(WhereY());
    report += ';';
    report += std::to_string(WhereX());
    report += 'R';
    if (Renderer.ReportHook != nullptr) {
        Renderer.ReportHook(report);
    }
}

void CarryOut(std::uint8_t final) {
    const std::uint16_t p1 = Renderer.RenderParams[0];
    const std::uint16_t p2 = Renderer.RenderParams[1];
    const int lastRow = Screen.Win.Bottom - Screen.Win.Top + 1;
    const int lastColumn = Screen.Win.Right - Screen.Win.Left + 1;
    const int count = p1 == 0 ? 1 : p1;
    // Moves that reach or pass the window's edge stop at the edge, as callers' terminals do.
    switch (final) {
    case 'A': // up; 0 counts as 1
        GoToXY(WhereX(), std::max(WhereY() - count, 1));
        break;
    case 'B': // down; 0 counts as 1
        GoToXY(WhereX(), std::min(WhereY() + count, lastRow));
        break;
    case 'C': // right; 0 counts as 1
        GoToXY(std::min(WhereX() + count, lastColumn), WhereY());
        break;
    case 'D': // left; 0 or 255 count as 1
        GoToXY(std::max(WhereX() - (p1 == 255 ? 1 : count), 1), WhereY());
        break;
    case 'H':
    case 'f': // row; column, each 0 taken as 1; outside the window the cursor stays
        GoToXY(p2 == 0 ? 1 : p2, p1 == 0 ? 1 : p1);
        break;
    case 'J': // only 2, the whole window
        if (p1 == 2) {
            ClearWindow();
        }
        break;
    case 'K': // only 0, cursor to the end of the line
        if (p1 == 0) {
            ClearToEndOfLine();
        }
        break;
    case 'L': // insert p1 lines; 0 inserts none
        for (int i = LineCount(p1); i > 0; --i) {
            InsertLine();
        }
        break;
    case 'M': // delete p1 lines; 0 deletes none
        for (int i = LineCount(p1); i > 0; --i) {
            DeleteLine();
        }
        break;
    case 'm': // each parameter in turn
        for (std::size_t i = 0; i < Renderer.RenderParamCount; ++i) {
            ApplyAttribute(Renderer.RenderParams[i]);
        }
        break;
    case 'n': // 6 asks where the cursor is
        if (p1 == 6) {
            Report();
        }
        break;
    case 's': // save the cursor
        Renderer.SavedX = static_cast<std::uint8_t>(WhereX());
        Renderer.SavedY = static_cast<std::uint8_t>(WhereY());
        break;
    case 'u': // restore it; 0,0 before any save is outside the window
        GoToXY(Renderer.SavedX, Renderer.SavedY);
        break;
    case 'h':
    case 'l': // 0-3 switch the text mode; wrap, cursor and the other modes are not ours
        if (p1 <= 3) {
            SetTextMode(p1);
        }
        break;
    case '@':
    case 'P':
    case 'R':
    case 'p': // key reassignment: consumed, nothing changes
        break;
    default: PlainText(final); break;
    }
}

void Step(std::uint8_t c) {
    RendererState& r = Renderer;
    if (c == Esc) {
        r.RenderState = RenderStateId::Escape;
        return;
    }
    switch (r.RenderState) {
    case RenderStateId::Text: PlainText(c); return;
    case RenderStateId::Escape:
        if (c == '[') {
            r.RenderText = std::string_view{};
            r.RenderParamCount = 1;
            r.RenderParams.fill(0);
            r.RenderState = RenderStateId::Bracket;
        } else {
            r.RenderState = RenderStateId::Text;
            PlainText(c);
        }
        return;
    case RenderStateId::Bracket:
    case RenderStateId::Separator:
    case RenderStateId::AfterNumber:
        if (r.RenderState == RenderStateId::Bracket && (c == '=' || c == '?')) {
            r.RenderState = RenderStateId::Separator;
        } else if (IsDigit(c)) {
            CurrentParam() = static_cast<std::uint16_t>(c - '0');
            r.RenderState = RenderStateId::Number;
        } else if (c == ';') {
            NextParam();
            r.RenderState = RenderStateId::Separator;
        } else if (c == '"' || c == '\'') {
            r.QuoteChar = static_cast<char>(c);
            r.RenderText.Append(static_cast<char>(c));
            r.RenderState = RenderStateId::Quoted;
        } else {
            r.RenderState = RenderStateId::Text;
            CarryOut(c);
        }
        return;
    case RenderStateId::Quoted:
        r.RenderText.Append(static_cast<char>(c));
        if (static_cast<char>(c) == r.QuoteChar) {
            r.RenderState = RenderStateId::AfterNumber;
        }
        return;
    case RenderStateId::Number:
        if (IsDigit(c)) {
            CurrentParam() = static_cast<std::uint16_t>(CurrentParam() * 10 + (c - '0'));
        } else if (c == ';') {
            NextParam();
            r.RenderState = RenderStateId::AfterNumber;
        } else {
            r.RenderState = RenderStateId::Text;
            CarryOut(c);
        }
        return;
    }
}

// A whole plain sequence (ESC "[", digits and ";", a final byte) inside the text is carried out
// in one pass, with the same effect as stepping through it. Anything else (quotes, a split
// sequence) is left to Step; the parameters it touched are cleared again by Step at "[".
[[nodiscard]] std::size_t WholeSequence(std::string_view text) {
    RendererState& r = Renderer;
    if (text.size() < 3 || text[1] != '[') {
        return 0;
    }
    r.RenderParams.fill(0);
    r.RenderParamCount = 1;
    bool inNumber = false;
    std::size_t i = 2;
    if (text[i] == '=' || text[i] == '?') {
        ++i;
    }
    for (; i < text.size(); ++i) {
        const auto c = static_cast<std::uint8_t>(text[i]);
        if (IsDigit(c)) {
            std::uint16_t& p = CurrentParam();
            p = static_cast<std::uint16_t>((inNumber ? p * 10 : 0) + (c - '0'));
            inNumber = true;
        } else if (c == ';') {
            NextParam();
            inNumber = false;
        } else if (c == '"' || c == '\'' || c == Esc) {
            return 0;
        } else {
            r.RenderText = std::string_view{};
            r.RenderState = RenderStateId::Text;
            CarryOut(c);
            return i + 1;
        }
    }
    return 0;
}

void DrawAnsiOutput() {
    RendererState& r = Renderer;
    const auto pending = r.OutputBuffer; // a ControlCharHook may write to the stream again
    const std::size_t count = r.OutputCount;
    r.OutputCount = 0;
    Render(std::string_view(pending.data(), count));
}

// Keeps nothing itself: the bytes wait in Renderer, so that InitRenderer empties the stream.
class AnsiOutputBuffer final : public std::streambuf {
protected:
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) {
            return traits_type::not_eof(c);
        }
        RendererState& r = Renderer;
        r.OutputBuffer[r.OutputCount] = traits_type::to_char_type(c);
        if (++r.OutputCount == r.OutputBuffer.size()) {
            DrawAnsiOutput();
        }
        return c;
    }
    int sync() override {
        DrawAnsiOutput();
        return 0;
    }
};

AnsiOutputBuffer TheAnsiOutputBuffer;
std::ostream TheAnsiOutput(&TheAnsiOutputBuffer);

} // namespace

void DefaultControlChar(std::uint8_t c) {
    switch (c) {
    case 7: // bell
        Tone(500);
        Delay(std::chrono::milliseconds(50));
        Silence();
        Delay(std::chrono::milliseconds(50));
        break;
    case 8: // erase the character before the cursor
        if (WhereX() > 1) {
            WriteText("\b \b");
        }
        break;
    case 9: { // tab stops every 8 columns, none from column 71 on
        const int column = WhereX();
        if (column < 71) {
            const int width = Screen.Win.Right - Screen.Win.Left + 1;
            GoToXY(std::min((column - 1) / 8 * 8 + 9, width), WhereY());
        }
        break;
    }
    default: WriteChar(c); break;
    }
}

void DiscardReport(std::string_view /*report*/) {}

void Render(std::string_view text) {
    while (!text.empty()) {
        if (Renderer.RenderState == RenderStateId::Text) {
            // A run of printable bytes goes to the console in one piece; so do blanks, unless
            // someone else handles control characters.
            const std::uint8_t firstControl =
                Renderer.ControlCharHook == DefaultControlChar ? 32 : 33;
            const auto end = std::find_if(text.begin(), text.end(), [firstControl](char c) {
                return static_cast<std::uint8_t>(c) < firstControl;
            });
            const auto run = static_cast<std::size_t>(end - text.begin());
            if (run > 0) {
                WriteRun(text.substr(0, run));
                text.remove_prefix(run);
                continue;
            }
            if (text.front() == '\x1B') {
                if (const std::size_t used = WholeSequence(text); used > 0) {
                    text.remove_prefix(used);
                    continue;
                }
            }
        }
        Step(static_cast<std::uint8_t>(text.front()));
        text.remove_prefix(1);
    }
}

std::ostream& AnsiOutput() {
    return TheAnsiOutput;
}

void InitRenderer() {
    Renderer = RendererState{};
    TheAnsiOutput.clear();
}

} // namespace console
