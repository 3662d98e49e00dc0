#include "console/AnsiRenderer.h"

#include "console/CellStore.h"
#include "console/Console.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <ostream>
#include <span>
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

// What one parameter of "m" does: the attribute becomes (attribute AND Keep) OR Set, and reverse
// video becomes (reverse AND KeepReverse) OR SetReverse. A table instead of a switch, because
// colour changes come in no order a processor could foresee.
struct AttributeEffect {
    std::uint8_t Keep = 0xFF;
    std::uint8_t Set = 0;
    bool KeepReverse = true;
    bool SetReverse = false;
};

// 30-37 and 40-47 are the last parameters that do something; AttributeParams itself stands for
// every larger one.
constexpr std::size_t AttributeParams = 48;

constexpr std::array<AttributeEffect, AttributeParams + 1> AttributeEffects = [] {
    // ANSI colour order (black, red, green, yellow, blue, magenta, cyan, white) as PC colours.
    constexpr std::array<std::uint8_t, 8> PcColour{0, 4, 2, 6, 1, 5, 3, 7};
    std::array<AttributeEffect, AttributeParams + 1> t{};
    t[0] = {0x00, 0x07, false, false};
    t[1] = {0xFF, 0x08, true, false};
    t[2] = {0xF7, 0x00, true, false};
    t[22] = t[2];
    t[4] = {0xF8, 0x01, true, false}; // underline shows as blue, as on a colour card
    t[5] = {0xFF, 0x80, true, false};
    t[7] = {0xFF, 0x00, false, true};
    t[24] = {0xF8, 0x04, true, false}; // red, the same as 31
    t[25] = {0x7F, 0x00, true, false};
    t[27] = {0xFF, 0x00, false, false};
    for (std::size_t i = 0; i < 8; ++i) {
        t[30 + i] = {0xF8, PcColour[i], true, false};
        t[40 + i] = {0x8F, static_cast<std::uint8_t>(PcColour[i] << 4), true, false};
    }
    return t;
}();

// The parameters of "m" in turn: the first three, then the rest. While reverse video is on the
// console attribute is kept with its halves swapped; each parameter acts on the unswapped
// attribute, held here while they all act, and the attribute is swapped back once at the end if
// reverse video is (then) on. Most colour changes hold one to three parameters: those are
// applied without a loop whose end depends on the count, AttributeParams standing for a
// parameter not given (it does nothing).
void ApplyAttributeParams(std::uint16_t p1, std::uint16_t p2, std::uint16_t p3,
                          std::span<const std::uint16_t> rest) {
    bool reverse = Renderer.RenderReverse;
    std::uint8_t a = reverse ? SwapHalves(Screen.Attribute) : Screen.Attribute;
    const auto apply = [&](std::uint16_t p) {
        const AttributeEffect e = AttributeEffects[std::min<std::size_t>(p, AttributeParams)];
        a = static_cast<std::uint8_t>((a & e.Keep) | e.Set);
        reverse = (reverse && e.KeepReverse) || e.SetReverse;
    };
    apply(p1);
    apply(p2);
    apply(p3);
    for (const std::uint16_t p : rest) {
        apply(p);
    }
    Renderer.RenderReverse = reverse;
    Screen.Attribute = reverse ? SwapHalves(a) : a;
}

// Every parameter of "m" gathered in Renderer.
void ApplyAttributes() {
    const RendererState& r = Renderer;
    const std::size_t n = r.RenderParamCount;
    const auto given = [&](std::size_t i) {
        return i < n ? r.RenderParams[i] : static_cast<std::uint16_t>(AttributeParams);
    };
    ApplyAttributeParams(given(0), given(1), given(2),
                         std::span(r.RenderParams).subspan(3, n > 3 ? n - 3 : 0));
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
        ApplyAttributes();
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

// Reads the parameters of the plain sequence whose "[" is at `at` (digits and ";" only) into
// Renderer, as stepping through them would: the position of the byte after them. A number is
// gathered in a register and stored when it ends; an eleventh one overwrites the tenth.
[[nodiscard]] std::size_t ReadParams(std::string_view text, std::size_t at) {
    RendererState& r = Renderer;
    r.RenderParams.fill(0);
    std::size_t param = 0;
    unsigned value = 0; // modulo 2^32, so its low 16 bits wrap as the parameter does
    bool inNumber = false;
    std::size_t i = at + 1;
    for (; i < text.size(); ++i) {
        const auto c = static_cast<std::uint8_t>(text[i]);
        const unsigned digit = c - unsigned{'0'};
        if (digit < 10) {
            value = value * 10 + digit;
            inNumber = true;
        } else if (c == ';') {
            if (inNumber) {
                r.RenderParams[param] = static_cast<std::uint16_t>(value);
            }
            value = 0;
            inNumber = false;
            param += param < MaxParams - 1 ? 1 : 0;
        } else {
            break;
        }
    }
    if (inNumber) {
        r.RenderParams[param] = static_cast<std::uint16_t>(value);
    }
    r.RenderParamCount = static_cast<std::uint16_t>(param + 1);
    return i;
}

// A plain sequence of one to three numbers of at most two digits each, the shape of nearly
// every sequence in a screen file, read without a loop: the branches on how many digits a number
// has let the processor run ahead to the bytes after it, where a computed length would hold it
// back. Count is 0 for any other shape, which ReadParams takes.
struct ShortSequence {
    std::uint16_t P1 = 0;
    std::uint16_t P2 = 0;
    std::uint16_t P3 = 0;
    unsigned Count = 0;  // parameters, from 1 (what "[" alone gives)
    unsigned Final = 0;  // the byte that ends it
    unsigned Length = 0; // bytes after "[", the final one included
};

// The number of at most two digits at p (none reads 0); p moves past it. False for three.
[[nodiscard]] bool ShortNumber(const char*& p, std::uint16_t& value) {
    const unsigned first = static_cast<std::uint8_t>(p[0]) - unsigned{'0'};
    if (first >= 10) {
        value = 0;
        return true;
    }
    const unsigned second = static_cast<std::uint8_t>(p[1]) - unsigned{'0'};
    if (second >= 10) {
        value = static_cast<std::uint16_t>(first);
        ++p;
        return true;
    }
    value = static_cast<std::uint16_t>(first * 10 + second);
    p += 2;
    return static_cast<std::uint8_t>(p[0]) - unsigned{'0'} >= 10;
}

// The bytes after "[" that ReadShortSequence may look at.
constexpr std::size_t ShortSequenceReach = 9;

// The sequence after "[" at `after`, which holds at least ShortSequenceReach bytes.
[[nodiscard]] ShortSequence ReadShortSequence(const char* after) {
    ShortSequence s;
    const char* p = after;
    if (!ShortNumber(p, s.P1)) {
        return s;
    }
    unsigned count = 1;
    if (*p == ';') {
        ++p;
        ++count;
        if (!ShortNumber(p, s.P2)) {
            return s;
        }
        if (*p == ';') {
            ++p;
            ++count;
            if (!ShortNumber(p, s.P3) || *p == ';') {
                return s;
            }
        }
    }
    s.Final = static_cast<std::uint8_t>(*p);
    s.Count = count;
    s.Length = static_cast<unsigned>(p - after) + 1;
    return s;
}

// A whole plain sequence (ESC "[", digits and ";", a final byte) inside the text is carried out
// in one pass, with the same effect as stepping through it. Anything else (quotes, a split
// sequence) is left to Step; the parameters it touched are cleared again by Step at "[".
[[nodiscard]] std::size_t WholeSequence(std::string_view text) {
    RendererState& r = Renderer;
    if (text.size() < 3 || text[1] != '[') {
        return 0;
    }
    const std::size_t i = ReadParams(text, text[2] == '=' || text[2] == '?' ? 2 : 1);
    if (i == text.size()) {
        return 0;
    }
    const auto final = static_cast<std::uint8_t>(text[i]);
    if (final == '"' || final == '\'' || final == Esc) {
        return 0;
    }
    r.RenderText = std::string_view{};
    r.RenderState = RenderStateId::Text;
    CarryOut(final);
    return i + 1;
}

// The bytes screens are made of, carried out in one loop with the cursor in locals: glyph runs,
// CR and LF while the default control handler is in place, and the plain sequences that move
// the cursor or set colours. Everything else is left to Render's general path, which this loop
// gives back to (the number of bytes it took) before the first byte it does not handle:
// another control byte, another final byte, "=", "?" or a quote, a sequence split at the end of
// the text, or a Ctrl-Break that the console's next write must see.
[[nodiscard]] std::size_t RenderCommon(std::string_view text) {
    if (Screen.CtrlBreakPending) {
        return 0;
    }
    RendererState& r = Renderer;
    base::ScreenImage& img = Screen.Image;
    const Window w = Screen.Win;
    const bool defaultHook = r.ControlCharHook == DefaultControlChar;
    const std::uint8_t firstGlyph = defaultHook ? 32 : 33;
    const int width = w.Right - w.Left + 1;
    const int height = w.Bottom - w.Top + 1;
    int column = img.CursorColumn;
    int row = img.CursorRow;
    std::size_t i = 0;
    // A line feed at the bottom scrolls through the console, which then holds the cursor.
    const auto lineFeed = [&] {
        img.CursorColumn = column;
        img.CursorRow = row;
        WriteChar('\n');
        row = img.CursorRow;
    };
    while (i < text.size()) {
        const auto c = static_cast<std::uint8_t>(text[i]);
        if (c >= firstGlyph) {
            const auto room = static_cast<std::size_t>(w.Right - column + 1);
            const std::size_t n = StoreGlyphs(img.Row(row).data() + (column - 1), room,
                                              std::string_view(text.data() + i, text.size() - i),
                                              Screen.Attribute, !defaultHook);
            img.MarkDirty(row);
            i += n;
            column += static_cast<int>(n);
            if (column > w.Right) { // the DOS wrap: at once, scrolling at the bottom right
                column = w.Left;
                lineFeed();
            }
            continue;
        }
        if (c == '\r' && defaultHook) {
            column = w.Left;
            ++i;
            continue;
        }
        if (c == '\n' && defaultHook) {
            if (row < w.Bottom) {
                ++row;
            } else {
                lineFeed();
            }
            ++i;
            continue;
        }
        if (c != Esc || i + 2 >= text.size() || text[i + 1] != '[') {
            break;
        }
        ShortSequence s;
        // Room for the most it reads: "12;34;56" and the byte after.
        if (i + 2 + ShortSequenceReach <= text.size()) {
            s = ReadShortSequence(text.data() + i + 2);
        }
        std::size_t next = i + 2 + s.Length;
        if (s.Count == 0) {
            const std::size_t end = ReadParams(text, i + 1);
            if (end == text.size()) {
                break;
            }
            s.Final = static_cast<std::uint8_t>(text[end]);
            s.P1 = r.RenderParams[0];
            s.P2 = r.RenderParams[1];
            next = end + 1;
        }
        const std::uint16_t p1 = s.P1;
        const std::uint16_t p2 = s.P2;
        const int count = p1 == 0 ? 1 : p1;
        // The same moves as CarryOut's, on the cursor in hand.
        switch (s.Final) {
        case 'A': row = std::max(row - count, w.Top); break;
        case 'B': row = std::min(row + count, w.Bottom); break;
        case 'C': column = std::min(column + count, w.Right); break;
        case 'D': column = std::max(column - (p1 == 255 ? 1 : count), w.Left); break;
        case 'H':
        case 'f': {
            const int x = p2 == 0 ? 1 : p2;
            const int y = p1 == 0 ? 1 : p1;
            if (x <= width && y <= height) {
                column = w.Left + x - 1;
                row = w.Top + y - 1;
            }
            break;
        }
        case 'm':
            if (s.Count != 0) {
                constexpr auto none = static_cast<std::uint16_t>(AttributeParams);
                ApplyAttributeParams(p1, s.Count >= 2 ? p2 : none, s.Count >= 3 ? s.P3 : none, {});
            } else {
                ApplyAttributes();
            }
            break;
        default:
            img.CursorColumn = column;
            img.CursorRow = row;
            return i;
        }
        r.RenderText = std::string_view{};
        i = next;
    }
    img.CursorColumn = column;
    img.CursorRow = row;
    return i;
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

struct AnsiStream {
    AnsiOutputBuffer Buffer;
    std::ostream Stream{&Buffer};
};

// Made on first use: a stream buffer brings up the C++ locale, most of the memory of a short
// run, and nothing in the door itself writes here.
std::optional<AnsiStream> TheAnsiOutput;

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
            text.remove_prefix(RenderCommon(text));
            if (text.empty()) {
                break;
            }
            // Printable bytes go to the console a row segment at a time; so do blanks, unless
            // someone else handles control characters. So does a line end, which the default
            // handler would only pass on to the console.
            const bool defaultHook = Renderer.ControlCharHook == DefaultControlChar;
            text.remove_prefix(WriteGlyphs(text, !defaultHook));
            if (text.empty()) {
                break;
            }
            const auto c = static_cast<std::uint8_t>(text.front());
            if (c == Esc) {
                if (const std::size_t used = WholeSequence(text); used > 0) {
                    text.remove_prefix(used);
                    continue;
                }
            } else if (defaultHook && (c == '\r' || c == '\n')) {
                WriteChar(c);
                text.remove_prefix(1);
                continue;
            }
        }
        Step(static_cast<std::uint8_t>(text.front()));
        text.remove_prefix(1);
    }
}

std::ostream& AnsiOutput() {
    if (!TheAnsiOutput) {
        TheAnsiOutput.emplace();
    }
    return TheAnsiOutput->Stream;
}

void InitRenderer() {
    Renderer = RendererState{};
    if (TheAnsiOutput) {
        TheAnsiOutput->Stream.clear();
    }
}

} // namespace console
