// trevolan-preview on a real terminal: the glyphs and colours of a screen file reach a tmux pane
// as the door's local screen shows them, and nothing of the file acts on the terminal itself.
#include "tests/e2e/TtyTmux.h"
#include "tests/support/TempBbs.h"

#include <gtest/gtest.h>

namespace {

TEST(PreviewTerminal, AScreenFileShowsInATerminalAsTheDoorDrawsIt) {
    support::TempBbs bbs;
    // A box in yellow on blue, then a title-setting sequence and a bell, which the door's renderer
    // draws as glyphs or ignores and which must never reach the terminal as controls.
    bbs.WriteText("NEWS.ANS", "\x1B[1;33;44m\xC9\xCD\xBB\x1B[0m\r\n\x1B]0;pwned\x07"
                              "\x1B[12;30Hplaced\r\n");
    e2e::Tmux tmux(std::string(TREVOLAN_PREVIEW_BINARY) + " " + e2e::Quote(bbs.PathOf("NEWS.ANS")) +
                   "; sleep 30");
    ASSERT_TRUE(tmux.WaitFor("placed"));
    const std::string pane = tmux.Capture();
    EXPECT_EQ(pane.substr(0, pane.find('\n')), "\u2554\u2550\u2557");
    std::vector<std::string> rows;
    for (std::size_t start = 0, end; (end = pane.find('\n', start)) != std::string::npos;
         start = end + 1) {
        rows.push_back(pane.substr(start, end - start));
    }
    ASSERT_GE(rows.size(), 12U);
    EXPECT_EQ(rows[11].find("placed"), 29U);
    const std::string coloured = tmux.Capture(true);
    EXPECT_NE(coloured.find("\x1B[1m\x1B[33m\x1B[44m\u2554"), std::string::npos) << coloured;
    // The operating-system command was drawn as text, so the terminal never took it.
    EXPECT_EQ(rows[1], "]0;pwned");
}

} // namespace
