// A terminal emulator in memory (libvterm), to see what a stream of ANSI bytes draws.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct VTerm;

namespace support {

class VirtualTerminal {
public:
    explicit VirtualTerminal(int rows = 25, int columns = 80);
    ~VirtualTerminal();
    VirtualTerminal(const VirtualTerminal&) = delete;
    VirtualTerminal& operator=(const VirtualTerminal&) = delete;

    void Feed(std::string_view bytes);
    // Row r (from 1) as UTF-8, trailing blanks removed.
    [[nodiscard]] std::string Row(int row) const;
    // The cell's colours as a PC attribute (bold or a bright colour = bright foreground), in hex;
    // "??" for the terminal's default colours.
    [[nodiscard]] std::string AttributeAt(int column, int row) const;
    [[nodiscard]] int CursorColumn() const;
    [[nodiscard]] int CursorRow() const;

private:
    VTerm* vt;
    int columns;
};

} // namespace support
