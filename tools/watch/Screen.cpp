/*
 * Feeds the door's bytes to libvterm and reads the screen back from its cells. While bytes are
 * drawn, callbacks note the lowest row reached, from which Rows() tells the text mode, and whether
 * the status rows were touched. Repaint() turns cells and pen back into code page 437 bytes and PC
 * attributes for a frame, and Status() parses the mode's last two rows.
 */
#include "tools/watch/Screen.h"

#include "base/Cp437.h"
#include "base/ScreenImage.h"
#include "platform/MonitorProtocol.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>
#include <vterm.h>

namespace tools {
namespace {

// ANSI colour order to the PC's (the mapping is its own inverse).
constexpr std::array<std::uint8_t, 8> PcColour = {0, 4, 2, 6, 1, 5, 3, 7};

// The emulated terminal is as tall as the tallest text mode; the mode is read from what is drawn.
constexpr int EmulatedRows = base::MaxRows;

// Packs a PC attribute byte: foreground in bits 0 to 2, bright in bit 3, background in bits 4 to
// 6, blink in bit 7. Bold red (index 1) on blue (index 4) gives 4 | 8 | 1 << 4, which is 0x1C.
std::uint8_t PcAttribute(const VTermColor& fg, const VTermColor& bg, bool bold, bool blink) {
    // The terminal's own colours stand for the PC's grey on black.
    const int f = VTERM_COLOR_IS_INDEXED(&fg) ? fg.indexed.idx : 7;
    const int b = VTERM_COLOR_IS_INDEXED(&bg) ? bg.indexed.idx : 0;
    // Bright comes from bold or from indexes 8 to 15; the masks below then fold index 9 to 1. A
    // background keeps only its low three bits.
    const bool bright = bold || (f > 7 && f < 16);
    return static_cast<std::uint8_t>(PcColour[static_cast<std::size_t>(f & 7)] | (bright ? 8 : 0) |
                                     (PcColour[static_cast<std::size_t>(b & 7)] << 4) |
                                     (blink ? 0x80 : 0));
}

// The code page 437 byte that the monitor sent as this character; the door sends nothing else,
// so anything outside the code page is shown as a blank.
std::uint8_t Cp437Of(std::uint32_t u) {
    // Built once, on first use, and sorted by character for the binary search below.
    static const auto Table = [] {
        std::array<std::pair<char16_t, std::uint8_t>, 256> t{};
        for (std::size_t i = 0; i < t.size(); ++i) {
            t[i] = {base::Cp437ToUnicode[i], static_cast<std::uint8_t>(i)};
        }
        std::sort(t.begin(), t.end());
        return t;
    }();
    // libvterm gives 0 for a cell that holds no character.
    if (u == 0) {
        return ' ';
    }
    if (u >= 0x20 && u < 0x7F) {
        return static_cast<std::uint8_t>(u);
    }
    const auto at = std::lower_bound(
        Table.begin(), Table.end(), std::pair<char16_t, std::uint8_t>{static_cast<char16_t>(u), 0});
    // The search key was cut to 16 bits, so the full value is compared again: 0x12588 searches as
    // 0x2588 but must not match it.
    return at != Table.end() && at->first == u && u <= 0xFFFF ? at->second : ' ';
}

// The rectangle's ends lie one past its last cell, so they are compared with the sizes themselves.
bool WholeScreen(const VTermRect& r) {
    return r.start_row == 0 && r.end_row >= EmulatedRows && r.start_col == 0 &&
           r.end_col >= base::MaxColumns;
}

} // namespace

// libvterm takes plain function pointers, so these are static and get their WatchScreen back
// through the user pointer that the constructor registers.
struct WatchScreenEvents {
    static int Damage(VTermRect rect, void* user) {
        auto& s = *static_cast<WatchScreen*>(user);
        const int before = s.Rows();
        if (WholeScreen(rect)) {
            s.lowestRow = 0; // a clear (scrolls are moves): the mode's rows are drawn after it
        } else {
            s.lowestRow = std::max(s.lowestRow, rect.end_row);
        }
        // end_row is exclusive and so equals the last touched row counted from 1: in a 25-row
        // mode, 24 or more means one of the two status rows.
        if (s.Rows() != before || rect.end_row >= s.Rows() - 1) {
            s.statusChanged = true;
        }
        return 1;
    }
    // A scroll moves rows the door has drawn: no row below them is drawn by it.
    static int MoveRect(VTermRect dest, VTermRect, void* user) {
        auto& s = *static_cast<WatchScreen*>(user);
        s.lowestRow = std::max(s.lowestRow, dest.end_row);
        return 1;
    }
    // The door puts the cursor only within its mode: where it goes, text may follow.
    static int MoveCursor(VTermPos pos, VTermPos, int, void* user) {
        auto& s = *static_cast<WatchScreen*>(user);
        const int before = s.Rows();
        // pos.row counts from 0 and lowestRow from 1: a cursor put on row index 25 makes 26, and
        // the mode goes from 25 to 43 rows.
        s.lowestRow = std::max(s.lowestRow, pos.row + 1);
        s.statusChanged = s.statusChanged || s.Rows() != before;
        return 1;
    }
    static int SetTermProp(VTermProp prop, VTermValue* value, void* user) {
        if (prop == VTERM_PROP_CURSORVISIBLE) {
            static_cast<WatchScreen*>(user)->cursorVisible = value->boolean != 0;
        }
        return 1;
    }
};

namespace {
// libvterm keeps the pointer to this table, so it must outlive every screen; null entries are
// skipped.
const VTermScreenCallbacks Callbacks = {
    .damage = WatchScreenEvents::Damage,
    .moverect = WatchScreenEvents::MoveRect,
    .movecursor = WatchScreenEvents::MoveCursor,
    .settermprop = WatchScreenEvents::SetTermProp,
    .bell = nullptr,
    .resize = nullptr,
    .sb_pushline = nullptr,
    .sb_popline = nullptr,
};
} // namespace

WatchScreen::WatchScreen() : vt(vterm_new(EmulatedRows, base::MaxColumns)) {
    vterm_set_utf8(vt, 1);
    VTermScreen* screen = vterm_obtain_screen(vt);
    vterm_screen_set_callbacks(screen, &Callbacks, this);
    vterm_screen_reset(screen, 1);
    // The reset above already runs the callbacks, so what they noted is wiped: a new screen starts
    // with nothing drawn.
    lowestRow = 0;
    statusChanged = false;
}

// Frees the screen and state layers too, as they belong to the terminal.
WatchScreen::~WatchScreen() {
    vterm_free(vt);
}

void WatchScreen::Feed(std::string_view bytes) {
    vterm_input_write(vt, bytes.data(), bytes.size());
}

int WatchScreen::Rows() const {
    // Rounds up to the next mode: 26 gives 43, 44 gives 50, and a screen just cleared counts as
    // 25.
    return lowestRow <= 25 ? 25 : lowestRow <= 43 ? 43 : 50;
}

std::string WatchScreen::Repaint() const {
    VTermScreen* screen = vterm_obtain_screen(vt);
    VTermState* state = vterm_obtain_state(vt);
    base::ScreenImage image;
    image.Rows = Rows();
    for (int r = 0; r < image.Rows; ++r) {
        auto row = image.Row(r + 1);
        for (int c = 0; c < image.Columns; ++c) {
            VTermScreenCell cell{};
            // libvterm counts rows and columns from 0, the image's rows and cursor from 1.
            vterm_screen_get_cell(screen, VTermPos{r, c}, &cell);
            row[static_cast<std::size_t>(c)] = base::Cell{
                Cp437Of(cell.chars[0]),
                PcAttribute(cell.fg, cell.bg, cell.attrs.bold != 0, cell.attrs.blink != 0)};
        }
    }
    VTermPos cursor{};
    vterm_state_get_cursorpos(state, &cursor);
    image.CursorColumn = cursor.col + 1;
    // A clear sets lowestRow to 0 without moving the cursor, which may then stand below the 25
    // rows reported; it is held to the last one.
    image.CursorRow = std::min(cursor.row + 1, image.Rows);
    std::string out;
    platform::FrameState frame;
    platform::AppendFrame(out, image, frame);
    // The pen colours the text still to come and may differ from any cell. It goes out after the
    // frame, so that the frame's own colours do not stay in force.
    VTermValue bold{}, blink{}, fg{}, bg{};
    vterm_state_get_penattr(state, VTERM_ATTR_BOLD, &bold);
    vterm_state_get_penattr(state, VTERM_ATTR_BLINK, &blink);
    vterm_state_get_penattr(state, VTERM_ATTR_FOREGROUND, &fg);
    vterm_state_get_penattr(state, VTERM_ATTR_BACKGROUND, &bg);
    platform::AppendAttribute(
        out, PcAttribute(fg.color, bg.color, bold.boolean != 0, blink.boolean != 0));
    if (!cursorVisible) {
        out += "\x1b[?25l";
    }
    return out;
}

// kept is the length in bytes after the last glyph that is not a blank, as one glyph may take
// several bytes of UTF-8; a blank row gives an empty string.
std::string WatchScreen::RowText(int row) const {
    VTermScreen* screen = vterm_obtain_screen(vt);
    std::string text;
    std::size_t kept = 0;
    for (int c = 0; c < base::MaxColumns; ++c) {
        VTermScreenCell cell{};
        vterm_screen_get_cell(screen, VTermPos{row - 1, c}, &cell);
        const std::uint8_t glyph = Cp437Of(cell.chars[0]);
        base::AppendUtf8(text, glyph);
        if (glyph != ' ') {
            kept = text.size();
        }
    }
    text.resize(kept);
    return text;
}

// Read afresh from the cells at each call, so it follows the mode: rows 24 and 25, or 42 and 43.
NodeStatus WatchScreen::Status() const {
    return ReadStatusLine(RowText(Rows() - 1), RowText(Rows()));
}

bool WatchScreen::TakeStatusChange() {
    return std::exchange(statusChanged, false);
}

NodeStatus ReadStatusLine(std::string_view first, std::string_view second) {
    NodeStatus status;
    // "Name (Handle) of Place at 2400 BPS" or "... at 2400/ARQ BPS"; a name never holds " of ".
    if (const auto of = first.find(" of "); of != std::string_view::npos && of > 0 &&
                                            first.ends_with(" BPS") &&
                                            first.find(" at ", of) != std::string_view::npos) {
        std::string_view name = first.substr(0, of);
        // Drops the last bracketed part only: "Name (Handle)" becomes "Name".
        if (name.ends_with(')')) {
            if (const auto open = name.rfind(" ("); open != std::string_view::npos) {
                name = name.substr(0, open);
            }
        }
        status.Caller = name;
    }
    constexpr std::string_view TimeTag = "  Time: ";
    if (second.starts_with("Security: ")) {
        if (const auto at = second.find(TimeTag); at != std::string_view::npos) {
            const std::string_view rest = second.substr(at + TimeTag.size());
            // The index of the first non-digit is also the count of digits: "45 mins" gives 2,
            // hence "45". Zero means no number, npos that nothing follows it.
            const auto digits = rest.find_first_not_of("0123456789");
            if (digits != 0 && digits != std::string_view::npos &&
                rest.substr(digits).starts_with(" mins")) {
                status.TimeLeft = rest.substr(0, digits);
            }
        }
    }
    return status;
}

} // namespace tools
