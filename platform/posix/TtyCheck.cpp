#include "platform/posix/TtyCheck.h"

#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <ncursesw/curses.h>
#include <ncursesw/term.h>
#include <string_view>
#include <unistd.h>

namespace posix {

namespace {

constexpr std::string_view SetTerm = "; set TERM to the terminal's type (such as "
                                     "TERM=xterm-256color)";

} // namespace

std::string OpenProblem(const std::string& path, int error) {
    std::string text = "cannot open the local terminal " + path + ": " + std::strerror(error);
    // Setting TERM cannot help here: the terminal is another user's (as after su or sudo).
    if (error == EACCES || error == EPERM) {
        text += " (the door's user may not use it: run the door as the user the terminal "
                "belongs to, or name one the door's user may use with --local=tty:DEVICE)";
    }
    return text;
}

std::string TerminalProblem(int descriptor, const std::string& path) {
    if (isatty(descriptor) == 0) {
        return "the local screen " + path + " is not a terminal";
    }
    const char* type = std::getenv("TERM");
    if (type == nullptr || *type == '\0') {
        return "TERM is not set, so the local terminal " + path + " cannot be drawn on" +
               std::string(SetTerm);
    }
    // The entry is read into a terminal of its own and dropped again; whatever terminal ncurses
    // had current stays so.
    TERMINAL* const current = cur_term;
    int found = 0;
    std::string problem;
    if (setupterm(type, descriptor, &found) != OK || found != 1) {
        problem = "unknown terminal type '" + std::string(type) + "' for the local screen" +
                  std::string(SetTerm);
    } else {
        // tigetstr answers (char*)-1 for a name that is no string capability.
        const char* place = tigetstr("cup");
        if (place == nullptr || std::bit_cast<std::intptr_t>(place) == -1) {
            problem = "terminal type '" + std::string(type) + "' cannot place the cursor" +
                      std::string(SetTerm);
        }
        del_curterm(cur_term);
    }
    set_curterm(current);
    return problem;
}

std::string TerminalProblem(const std::string& path) {
    const int descriptor = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (descriptor < 0) {
        return OpenProblem(path, errno);
    }
    std::string problem = TerminalProblem(descriptor, path);
    close(descriptor);
    return problem;
}

} // namespace posix
