#define NCURSES_WIDECHAR 1
#include "platform/posix/TtyFrontend.h"

#include "base/Cp437.h"
#include "platform/MonitorProtocol.h"
#include "platform/posix/Descriptors.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <langinfo.h>
#include <ncursesw/curses.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace posix {
namespace {

// PC colour order (blue first) to the terminal's (red first).
constexpr std::array<short, 8> CursesColour = {COLOR_BLACK,  COLOR_BLUE, COLOR_GREEN,
                                               COLOR_CYAN,   COLOR_RED,  COLOR_MAGENTA,
                                               COLOR_YELLOW, COLOR_WHITE};

// A lone Escape and the start of a key's sequence look alike until the rest arrives; terminals
// send a sequence in one write, so a short wait tells them apart.
constexpr int SequenceWaitMs = 30;

// ncursesw draws the glyphs only in a UTF-8 character locale; the door's own text is bytes, so
// only the character type is touched.
void UseUtf8Characters() {
    if (std::setlocale(LC_CTYPE, "") != nullptr &&
        std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0) {
        return;
    }
    std::setlocale(LC_CTYPE, "C.UTF-8");
}

// White on black, the PC's normal attribute, is pair 0, the pair ncurses keeps for the colours it
// takes the terminal to start with (set to white on black when the frontend opens). So 64 pairs,
// as xterm, screen, rxvt and the Linux console have, hold every foreground with every background,
// and 128 the sixteen foregrounds.
[[nodiscard]] short PairFor(int foreground, int background) {
    return static_cast<short>((foreground ^ 7) * 8 + background);
}

} // namespace

std::unique_ptr<TtyFrontend> TtyFrontend::Open(const std::string& path, platform::Log& log,
                                               std::string& error,
                                               const std::optional<SysopMode>& before) {
    const int descriptor = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (descriptor < 0) {
        error = OpenProblem(path, errno);
        return nullptr;
    }
    error = TerminalProblem(descriptor, path);
    if (!error.empty()) {
        close(descriptor);
        return nullptr;
    }
    termios mode{};
    struct stat device {};
    if (before && fstat(descriptor, &device) == 0 && device.st_rdev == before->Device) {
        mode = before->Mode;
    } else if (tcgetattr(descriptor, &mode) != 0) {
        error = "cannot read the mode of the local terminal " + path + ": " + std::strerror(errno);
        close(descriptor);
        return nullptr;
    }
    std::FILE* stream = fdopen(descriptor, "r+");
    if (stream == nullptr) {
        close(descriptor);
        error = "cannot open the local terminal " + path + ": " + std::strerror(errno);
        return nullptr;
    }
    UseUtf8Characters();
    const char* type = std::getenv("TERM");
    SCREEN* s = newterm(type, stream, stream);
    if (s == nullptr) {
        std::fclose(stream);
        error = "unknown terminal type '" + std::string(type) + "' for the local screen";
        return nullptr;
    }
    std::unique_ptr<TtyFrontend> tty(new TtyFrontend(log));
    tty->term = s;
    tty->file = stream;
    tty->fd = descriptor;
    tty->sysopMode = mode;
    set_term(s);
    raw(); // Ctrl-C arrives as a byte, to become Ctrl-Break
    noecho();
    nonl();
    intrflush(stdscr, FALSE);
    keypad(stdscr, FALSE); // the door's own decoder reads the key sequences
    meta(stdscr, TRUE);
    nodelay(stdscr, TRUE);
    scrollok(stdscr, FALSE);
    leaveok(stdscr, FALSE);
    if (has_colors() == TRUE && start_color() == OK) {
        tty->sixteenColours = COLORS >= 16 && COLOR_PAIRS >= 128;
        tty->colours = tty->sixteenColours || (COLORS >= 8 && COLOR_PAIRS >= 64);
        // Pair 0 as white on black, drawn as such, whatever colours the terminal starts with.
        if (tty->colours) {
            assume_default_colors(COLOR_WHITE, COLOR_BLACK);
        }
        const int foregrounds = tty->sixteenColours ? 16 : 8;
        for (int f = 0; tty->colours && f < foregrounds; ++f) {
            for (int b = 0; b < 8; ++b) {
                const short fg = static_cast<short>(CursesColour[static_cast<std::size_t>(f & 7)] +
                                                    ((f & 8) != 0 ? 8 : 0));
                if (PairFor(f, b) != 0) {
                    init_pair(PairFor(f, b), fg, CursesColour[static_cast<std::size_t>(b)]);
                }
            }
        }
    }
    const char* leave = tigetstr("rmcup");
    // tigetstr answers (char*)-1 for a name that is no string capability.
    tty->alternateScreen =
        leave != nullptr && std::bit_cast<std::intptr_t>(leave) != -1 && *leave != 0;
    return tty;
}

TtyFrontend::~TtyFrontend() {
    if (term == nullptr) {
        return;
    }
    set_term(term);
    const bool wasShowing = !suspended;
    if (wasShowing) {
        endwin();
    }
    // ncurses restores the mode it found, which a stdio link on this terminal had made raw.
    // TCSANOW: waiting for output to drain could hang on a terminal that has hung up.
    tcsetattr(fd, TCSANOW, &sysopMode);
    if (wasShowing) {
        PrintIntoNormalScreen(false);
    }
    if (!gone && !farewell.empty()) {
        // Without an alternate screen the cursor is on the door's last row: below it, then.
        const std::string line = (alternateScreen ? "" : "\r\n") + farewell + "\r\n";
        (void)WriteAll(fd, line.data(), line.size());
    }
    delscreen(term);
    std::fclose(file);
}

void TtyFrontend::DrawRow(const base::ScreenImage& screen, int row, int at, int columns) {
    std::array<cchar_t, base::MaxColumns> line{};
    const auto cells = screen.Row(row);
    for (int c = 0; c < columns; ++c) {
        const base::Cell cell = cells[static_cast<std::size_t>(c)];
        const int fg = cell.Attribute & 0x0F;
        const int bg = (cell.Attribute >> 4) & 0x07;
        attr_t attrs = A_NORMAL;
        short pair = 0;
        if (colours) {
            pair = sixteenColours ? PairFor(fg, bg) : PairFor(fg & 7, bg);
            if (!sixteenColours && (fg & 8) != 0) {
                attrs |= A_BOLD;
            }
        } else {
            if ((fg & 8) != 0) {
                attrs |= A_BOLD;
            }
            if (bg != 0) {
                attrs |= A_REVERSE;
            }
        }
        if ((cell.Attribute & 0x80) != 0) {
            attrs |= A_BLINK;
        }
        const std::array<wchar_t, 2> glyph = {static_cast<wchar_t>(base::Cp437ToUnicode[cell.Char]),
                                              L'\0'};
        setcchar(&line[static_cast<std::size_t>(c)], glyph.data(), attrs, pair, nullptr);
    }
    mvwadd_wchnstr(stdscr, at - 1, 0, line.data(), columns);
}

int TtyFrontend::FirstBottomRow() const {
    return modelRows - (shownLines - bodyRows) + 1;
}

std::string TtyFrontend::CropText() const {
    std::string text = ": rows ";
    if (bodyRows > 0) {
        text += "1-" + std::to_string(bodyRows) + " and ";
    }
    return text + std::to_string(FirstBottomRow()) + "-" + std::to_string(modelRows) +
           ", the status line's, at the bottom";
}

int TtyFrontend::TerminalRow(int modelRow) const {
    if (modelRow <= bodyRows) {
        return modelRow;
    }
    return modelRow >= FirstBottomRow() ? bodyRows + modelRow - FirstBottomRow() + 1 : 0;
}

void TtyFrontend::Present(base::ScreenImage& screen) {
    if (suspended || gone) {
        return;
    }
    set_term(term);
    if (LINES != shownLines || COLS != shownColumns || screen.Rows != modelRows ||
        screen.Columns != modelColumns) {
        repaint = true;
        shownLines = LINES;
        shownColumns = COLS;
        modelRows = screen.Rows;
        modelColumns = screen.Columns;
        cutNoted = false;
        // A terminal shorter than the screen crops the body: the status line's two bottom rows,
        // the caller's name, security and time, stay in view below it.
        bodyRows = screen.Rows <= LINES ? screen.Rows : std::max(0, LINES - 2);
    }
    const int columns = std::min(screen.Columns, COLS);
    const bool cut = bodyRows < screen.Rows || columns < screen.Columns;
    if (repaint) {
        werase(stdscr);
        clearok(curscr, TRUE);
    }
    if (repaint && cut) {
        const int shownRows = std::min(screen.Rows, LINES);
        const std::string shown = std::to_string(columns) + "x" + std::to_string(shownRows);
        const std::string whole =
            std::to_string(screen.Columns) + "x" + std::to_string(screen.Rows);
        const std::string note = "terminal " + std::to_string(COLS) + "x" + std::to_string(LINES) +
                                 ": showing " + shown + " of the " + whole + " screen" +
                                 (bodyRows < screen.Rows ? CropText() : "");
        // On the terminal only in a row below the screen, where it hides nothing.
        if (LINES > screen.Rows) {
            std::string fits = note;
            for (const std::string& shorter :
                 {"showing " + shown + " of the " + whole + " screen",
                  "showing " + shown + " of " + whole, shown + " of " + whole}) {
                if (fits.size() > static_cast<std::size_t>(COLS)) {
                    fits = shorter;
                }
            }
            wattrset(stdscr, A_REVERSE);
            mvwaddnstr(stdscr, LINES - 1, 0, fits.c_str(), COLS);
            wattrset(stdscr, A_NORMAL);
        }
        if (!cutNoted) {
            cutNoted = true;
            events.Write("local " + note);
        }
    }
    for (int r = 1; r <= screen.Rows; ++r) {
        if (repaint || screen.Dirty[static_cast<std::size_t>(r - 1)]) {
            const auto cells = screen.Row(r);
            std::copy(cells.begin(), cells.end(), last.Row(r).begin());
            if (const int shownAt = TerminalRow(r); shownAt != 0) {
                DrawRow(screen, r, shownAt, columns);
            }
        }
    }
    last.Rows = screen.Rows;
    last.Columns = screen.Columns;
    presented = true;
    repaint = false;
    screen.Dirty.fill(false);
    if (const int cursorAt = TerminalRow(screen.CursorRow);
        cursorAt != 0 && screen.CursorColumn <= columns) {
        wmove(stdscr, cursorAt - 1, screen.CursorColumn - 1);
    }
    wnoutrefresh(stdscr);
    doupdate();
}

void TtyFrontend::CollectKeys(platform::KeySink& sink) {
    if (suspended || gone) {
        return;
    }
    // A terminal that has hung up stays readable for ever; waiting on it would spin.
    pollfd state{fd, POLLIN, 0};
    if (poll(&state, 1, 0) > 0 && (state.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
        gone = true;
        events.Write("local terminal hung up; the local screen goes on headless");
        return;
    }
    set_term(term);
    std::array<std::uint8_t, 64> bytes{};
    // Bounded, so that a flood of input cannot hold the door inside one poll.
    for (int round = 0; round < 64; ++round) {
        std::size_t n = 0;
        for (int c = wgetch(stdscr); c != ERR; c = wgetch(stdscr)) {
            if (c == KEY_RESIZE) {
                repaint = true;
            } else if (c >= 0 && c < 256) {
                bytes[n++] = static_cast<std::uint8_t>(c);
                if (n == bytes.size()) {
                    break;
                }
            }
        }
        platform::DecodeKeyBytes(keys, std::span(bytes.data(), n), sink);
        if (n == bytes.size()) {
            continue;
        }
        if (!platform::KeyDecoderPending(keys)) {
            return;
        }
        wtimeout(stdscr, SequenceWaitMs);
        const int c = wgetch(stdscr);
        wtimeout(stdscr, 0);
        if (c == ERR) {
            platform::FlushKeyDecoder(keys, sink);
            return;
        }
        if (c >= 0 && c < 256) {
            const std::uint8_t b = static_cast<std::uint8_t>(c);
            platform::DecodeKeyBytes(keys, std::span(&b, 1), sink);
        }
    }
}

void TtyFrontend::Tone(int hz) {
    if (hz > 0 && !suspended) {
        set_term(term);
        beep();
    }
}

void TtyFrontend::PrintIntoNormalScreen(bool textRowsOnly) {
    if (gone || !alternateScreen || !presented) {
        return;
    }
    base::ScreenImage shown = last;
    // Coloured rows below the text would scroll the text out of view.
    while (textRowsOnly && shown.Rows > 0 && platform::ScreenRowText(shown, shown.Rows).empty()) {
        --shown.Rows;
    }
    std::string text;
    platform::AppendScreenLines(text, shown);
    (void)WriteAll(fd, text.data(), text.size());
}

void TtyFrontend::Suspend() {
    if (suspended) {
        return;
    }
    set_term(term);
    def_prog_mode();
    endwin();
    tcsetattr(fd, TCSANOW, &sysopMode);
    // What the door last showed (the shell's notice) stays in view above the child's output.
    PrintIntoNormalScreen(true);
    suspended = true;
}

void TtyFrontend::Resume() {
    if (!suspended) {
        return;
    }
    set_term(term);
    reset_prog_mode();
    suspended = false;
    repaint = true;
}

} // namespace posix
