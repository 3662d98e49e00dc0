// The sysop's local screen on a real terminal through ncursesw: cells in the PC's colours, keys
// as PC key codes, a tone as the terminal bell.
#pragma once

#include "platform/Frontend.h"
#include "platform/KeyDecoder.h"
#include "platform/Log.h"
#include "platform/posix/TtyCheck.h"

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <termios.h>
#include <utility>

struct screen; // ncurses' SCREEN

namespace posix {

// The mode a terminal had before the door changed it. A stdio link makes its terminal raw before
// the local screen opens there, so the mode is taken first and handed on.
struct SysopMode {
    dev_t Device = 0;
    termios Mode{};
};

class TtyFrontend final : public platform::Frontend {
public:
    // Takes the terminal device at path (e.g. /dev/tty); nothing, with TerminalProblem's reason,
    // when it will not do. Rows that changed are drawn at each Present; the first draws
    // everything the model shows. The sysop's mode is before's when that is this terminal, else
    // the mode it has now.
    [[nodiscard]] static std::unique_ptr<TtyFrontend>
    Open(const std::string& path, platform::Log& log, std::string& error,
         const std::optional<SysopMode>& before = std::nullopt);
    // Gives the terminal back in the sysop's mode. A terminal with an alternate screen gets the
    // last screen printed into its normal scrolling area after that, so the door's last words (a
    // fatal error, "EXITING...") stay in view for the sysop.
    ~TtyFrontend() override;
    TtyFrontend(const TtyFrontend&) = delete;
    TtyFrontend& operator=(const TtyFrontend&) = delete;

    void Present(base::ScreenImage& screen) override;
    void CollectKeys(platform::KeySink& sink) override;
    void Tone(int hz) override;
    void Silence() override {}
    // A child gets the terminal in the sysop's mode; Resume makes it the door's again.
    void Suspend() override;
    void Resume() override;
    [[nodiscard]] int TerminalDescriptor() const override { return gone ? -1 : fd; }
    // None while a child has the terminal: its keys are the child's, and a wait must not spin.
    [[nodiscard]] int InputDescriptor() const override { return gone || suspended ? -1 : fd; }
    // Until the terminal hangs up.
    [[nodiscard]] bool SysopPresent() const override { return !gone; }
    // A line the terminal keeps below the door's last screen once it is given back.
    void LeaveLine(std::string line) { farewell = std::move(line); }

private:
    explicit TtyFrontend(platform::Log& log) : events(log) {}
    // The model's row drawn on the terminal's row at (both from 1).
    void DrawRow(const base::ScreenImage& screen, int row, int at, int columns);
    // Where the model's row is on the terminal (from 1); 0 when it is cropped.
    [[nodiscard]] int TerminalRow(int modelRow) const;
    // The first of the model's bottom rows kept below a cropped body.
    [[nodiscard]] int FirstBottomRow() const;
    // ": rows 1-22 and 24-25, the status line's, at the bottom", for a cropped body.
    [[nodiscard]] std::string CropText() const;
    // Once the terminal is given back: on a terminal with an alternate screen, the last screen
    // presented is printed into the normal one, which the sysop sees from then on; down to its
    // last row of text only, or with its coloured rows below that too.
    void PrintIntoNormalScreen(bool textRowsOnly);

    platform::Log& events;
    struct screen* term = nullptr;
    std::FILE* file = nullptr;
    int fd = -1;
    termios sysopMode{};
    bool sixteenColours = false;
    bool colours = false;
    bool alternateScreen = false;
    bool suspended = false;
    bool gone = false; // the terminal hung up
    bool repaint = true;
    int shownLines = 0;
    int shownColumns = 0;
    int modelRows = 0;
    int modelColumns = 0;
    int bodyRows = 0; // the model's top rows shown as they are; the rest of the terminal shows its
                      // bottom rows
    bool cutNoted = false;
    // What the terminal shows, kept for the print at the end (the model may be gone by then).
    base::ScreenImage last;
    bool presented = false;
    std::string farewell;
    platform::KeyDecoderState keys;
};

} // namespace posix
