// One node's screen as the watch tool keeps it: the door's monitor stream drawn into an emulated
// terminal, so that a browser that comes late, or falls behind, can be given the whole screen.
#pragma once

#include <string>
#include <string_view>

struct VTerm;

namespace tools {

// Who is on the node and for how long, as its status line shows it; empty while it shows
// neither (before the door draws it, or while a notice or the security editor covers a row).
struct NodeStatus {
    std::string Caller;
    std::string TimeLeft; // minutes, as digits
    friend bool operator==(const NodeStatus&, const NodeStatus&) = default;
};

// The caller's name from the status line's first row ("Name (Handle) of Place at 2400 BPS") and
// the minutes from its second ("Security: 20  Time: 45 mins"); a row in any other form gives
// nothing for its field.
[[nodiscard]] NodeStatus ReadStatusLine(std::string_view first, std::string_view second);

class WatchScreen {
public:
    WatchScreen();
    ~WatchScreen();
    WatchScreen(const WatchScreen&) = delete;
    WatchScreen& operator=(const WatchScreen&) = delete;

    // Draws bytes of the monitor stream; a sequence cut between calls carries over.
    void Feed(std::string_view bytes);

    // The door's text mode: 25, 43 or 50 rows, told by the lowest row the door has drawn on or
    // put the cursor on since it last cleared the screen.
    [[nodiscard]] int Rows() const;

    // The bytes that bring a terminal of Rows() rows, whatever it shows, to this screen: every
    // cell, then the cursor, the colours in force and the cursor's visibility as the stream left
    // them, so that the stream can go on from there.
    [[nodiscard]] std::string Repaint() const;

    // One row (from 1) as UTF-8, trailing blanks removed.
    [[nodiscard]] std::string RowText(int row) const;

    [[nodiscard]] NodeStatus Status() const;

    // True once when a Feed has touched the last two rows of the mode or changed the mode.
    [[nodiscard]] bool TakeStatusChange();

private:
    friend struct WatchScreenEvents;
    VTerm* vt;
    int lowestRow = 0; // rows drawn since the last clear, counted from 1
    bool cursorVisible = true;
    bool statusChanged = false;
};

} // namespace tools
