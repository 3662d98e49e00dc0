/*
 * Feeds bytes to a libvterm screen and reads the result back as text, PC attributes and a cursor
 * position. One VTerm handle, owned from constructor to destructor, holds all the state: Feed
 * changes it, and the reading methods query it afresh, so they show whatever has been fed so far.
 * Callers count rows and columns from 1 while libvterm counts from 0, and each method converts at
 * its own border. Rows and columns are not range-checked here.
 */
#include "tests/support/VirtualTerminal.h"

#include <array>
#include <cstdio>
#include <vterm.h>

namespace support {
namespace {

// ANSI colour order to the PC's (the mapping is its own inverse).
constexpr std::array<int, 8> PcColour = {0, 4, 2, 6, 1, 5, 3, 7};

// Picks the length by the size of the code point and spreads its bits, six to each continuation
// byte. U+2554 takes the three-byte branch and becomes E2 95 94.
void AppendUtf8(std::string& out, std::uint32_t u) {
    if (u < 0x80) {
        out.push_back(static_cast<char>(u));
    } else if (u < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (u >> 6)));
        out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
    } else if (u < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (u >> 12)));
        out.push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (u >> 18)));
        out.push_back(static_cast<char>(0x80 | ((u >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
    }
}

int Index(const VTermColor& c) {
    return VTERM_COLOR_IS_INDEXED(&c) ? c.indexed.idx : -1;
}

} // namespace

VirtualTerminal::VirtualTerminal(int r, int c) : vt(vterm_new(r, c)), columns(c) {
    vterm_set_utf8(vt, 1);
    VTermScreen* screen = vterm_obtain_screen(vt);
    // The hard reset puts the screen into its starting state before the first Feed or query.
    vterm_screen_reset(screen, 1);
}

VirtualTerminal::~VirtualTerminal() {
    vterm_free(vt);
}

void VirtualTerminal::Feed(std::string_view bytes) {
    vterm_input_write(vt, bytes.data(), bytes.size());
}

std::string VirtualTerminal::Row(int row) const {
    VTermScreen* screen = vterm_obtain_screen(vt);
    std::string text;
    std::size_t kept = 0;
    for (int c = 0; c < columns; ++c) {
        VTermScreenCell cell{};
        vterm_screen_get_cell(screen, VTermPos{row - 1, c}, &cell);
        // libvterm leaves chars[0] at 0 for a cell with no character, which counts as a blank.
        // Combining characters stored after chars[0] are ignored.
        const std::uint32_t u = cell.chars[0] == 0 ? ' ' : cell.chars[0];
        AppendUtf8(text, u);
        if (u != ' ') {
            // Remembers the length in bytes just after the last non-blank, so the final resize
            // drops trailing blanks without cutting a multi-byte character.
            kept = text.size();
        }
    }
    text.resize(kept);
    return text;
}

std::string VirtualTerminal::AttributeAt(int column, int row) const {
    VTermScreen* screen = vterm_obtain_screen(vt);
    VTermScreenCell cell{};
    vterm_screen_get_cell(screen, VTermPos{row - 1, column - 1}, &cell);
    const int fg = Index(cell.fg);
    const int bg = Index(cell.bg);
    // A PC attribute has three bits for the background, since bit 7 is blink, so a background
    // above 7 cannot be expressed.
    if (fg < 0 || fg > 15 || bg < 0 || bg > 7) {
        return "??";
    }
    // Bold and the palette's upper half both end up as bit 3. Bold ANSI yellow (3) on blue (4)
    // gives 6 | 8 for the foreground and 1 << 4 for the background: "1E".
    const bool bright = cell.attrs.bold || fg > 7;
    const int attribute = PcColour[static_cast<std::size_t>(fg & 7)] | (bright ? 8 : 0) |
                          (PcColour[static_cast<std::size_t>(bg)] << 4) |
                          (cell.attrs.blink ? 0x80 : 0);
    std::array<char, 3> hex{};
    std::snprintf(hex.data(), hex.size(), "%02X", attribute);
    return hex.data();
}

int VirtualTerminal::CursorColumn() const {
    VTermPos pos{};
    vterm_state_get_cursorpos(vterm_obtain_state(vt), &pos);
    return pos.col + 1;
}

int VirtualTerminal::CursorRow() const {
    VTermPos pos{};
    vterm_state_get_cursorpos(vterm_obtain_state(vt), &pos);
    return pos.row + 1;
}

} // namespace support
