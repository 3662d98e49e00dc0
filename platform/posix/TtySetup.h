// Which terminal the sysop gets, and the frontends main() installs for the local screen.
#pragma once

#include "base/ScreenImage.h"
#include "platform/CommandLine.h"
#include "platform/FanOutFrontend.h"
#include "platform/Log.h"
#include "platform/posix/Signals.h"
#include "platform/posix/SysopSocket.h"
#include "platform/posix/TtyFrontend.h"

#include <memory>
#include <optional>
#include <string>

namespace posix {

enum class LocalPlan {
    None,          // headless
    Tty,           // the terminal at Path, from the start
    AfterExitInfo, // the terminal at Path once EXITINFO.BBS says no caller is on it
};

struct LocalChoice {
    LocalPlan Plan = LocalPlan::None;
    std::string Path;
    // Asked for by name (tty, tty:PATH): a terminal that will not do is a bad setting. One that
    // auto found is only used when it works.
    bool Required = false;
};

// What the process has in the way of terminals.
struct TerminalFacts {
    std::string StdioTerminal;        // the terminal on standard input or output, if any
    bool ControllingTerminal = false; // /dev/tty can be opened
    // The mode of StdioTerminal, which a stdio link makes raw: the sysop gets it back.
    std::optional<SysopMode> StdioMode;
};

// Taken before the link opens, so that the terminals' modes are still the sysop's.
[[nodiscard]] TerminalFacts DetectTerminals();

// Why a local session (no caller on line) would leave the sysop no screen to use: no terminal
// the door can draw on and no monitor socket. Empty when there is one, and for a headless run
// asked for by name (--local=none). Asks the terminal without drawing on it.
[[nodiscard]] std::string LocalSessionProblem(const platform::Settings& settings,
                                              const TerminalFacts& facts);

// `auto` gives the sysop the controlling terminal unless the caller may be on it: with a stdio
// link on a terminal that waits for EXITINFO.BBS (a local session hands it to the sysop).
[[nodiscard]] LocalChoice ChooseLocalScreen(const platform::LocalSetting& local,
                                            platform::LinkKind link, const TerminalFacts& facts);

// An interrupt signal as the sysop's Ctrl-Break, the key a terminal's interrupt key stands for,
// whichever frontends the run has (also none). Reads the flag that InstallInterruptHandler sets.
class InterruptKey final : public platform::Frontend {
public:
    void Present(base::ScreenImage&) override {}
    void CollectKeys(platform::KeySink& sink) override;
    void Tone(int) override {}
    void Silence() override {}
    // Wakes a key wait for the signal.
    [[nodiscard]] int InputDescriptor() const override { return InterruptDescriptor(); }
};

// The sysop's frontends for one run: the terminal, the monitor socket, both as one.
class SysopScreens {
public:
    // Opens what the settings ask for now; false with a one-line reason for a bad setting (a
    // terminal named that cannot be used, a socket path in the way). The interrupt handler goes
    // in first (InstallInterruptHandler), so that a SIGINT ends the run as Ctrl-Break does.
    [[nodiscard]] bool Open(const platform::Settings& settings, const TerminalFacts& facts,
                            platform::Log& log, std::string& error);
    // The monitor socket alone, ahead of the rest (Open then leaves it be): a door that waits
    // for its caller can be watched meanwhile.
    [[nodiscard]] bool OpenSocket(const platform::Settings& settings, platform::Log& log,
                                  std::string& error);
    [[nodiscard]] platform::Frontend& Local() { return all; }
    // True while the terminal waits for EXITINFO.BBS; install CallerKnown then.
    [[nodiscard]] bool Waiting() const { return waiting; }
    // A local session takes the terminal now; it draws what the screen showed before.
    void CallerKnown(bool callerOnLine);
    // Why a local session would leave the sysop no screen to use (as LocalSessionProblem says),
    // once the terminal is settled; empty when there is one.
    [[nodiscard]] std::string ScreenProblem() const;
    // At the end of a run that never got to decide: the screen's text goes to the log, since no
    // one saw it.
    void Finish(const base::ScreenImage& screen);
    // A line for the sysop's terminal, kept there below the door's last screen once the terminal
    // is back; nothing without one.
    void LeaveLine(std::string line);

private:
    platform::Log* events = nullptr;
    LocalChoice choice;
    bool headlessAsked = false;
    std::optional<SysopMode> stdioMode;
    std::string terminalProblem; // why the terminal found will not do
    bool waiting = false;
    bool socketDone = false;
    std::unique_ptr<SysopSocket> socket;
    std::unique_ptr<TtyFrontend> tty;
    InterruptKey interrupt;
    platform::FanOutFrontend all;
};

} // namespace posix
