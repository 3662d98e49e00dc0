/*
 * Settles which terminal the sysop's screen uses and opens the frontends for it. DetectTerminals
 * records the terminals and their mode, ChooseLocalScreen turns that record, the setting and the
 * link kind into a plan, and SysopScreens carries the plan out. A plan that has to wait stays
 * pending in the waiting flag until CallerKnown settles it. LocalSessionProblem goes through the
 * same choice without opening a frontend, so its answer matches what Open would try.
 */
#include "platform/posix/TtySetup.h"

#include "platform/MonitorProtocol.h"
#include "platform/posix/Signals.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace posix {
namespace {

// What the sysop can do about it: the fatal error of a local session nobody could use.
std::string NoScreenMessage(const std::string& terminalProblem) {
    const std::string others = "give --sysop-socket=PATH to use the door from a monitor, or "
                               "--local=none for a run without a sysop";
    // An empty problem means no terminal was found at all. Otherwise the reason is spliced in
    // after "and", so it must read as a clause without a final full stop.
    if (terminalProblem.empty()) {
        return "! NO LOCAL SCREEN: a local session, and no terminal here (standard input, output "
               "and /dev/tty); run it in a terminal, name one with --local=tty:DEVICE, " +
               others;
    }
    return "! NO LOCAL SCREEN: a local session, and " + terminalProblem + "; " + others;
}

} // namespace

TerminalFacts DetectTerminals() {
    TerminalFacts facts;
    for (const int fd : {STDIN_FILENO, STDOUT_FILENO}) {
        // Standard input wins: once it gives a name, output is not looked at, even if it is
        // another terminal.
        if (facts.StdioTerminal.empty() && isatty(fd) != 0) {
            const char* name = ttyname(fd);
            facts.StdioTerminal = name != nullptr ? name : "/dev/tty";
            SysopMode mode;
            struct stat device {};
            // The mode is kept only together with its device number, which tells whether a
            // terminal opened later is the same one. If either call fails, StdioMode stays unset.
            if (tcgetattr(fd, &mode.Mode) == 0 && fstat(fd, &device) == 0) {
                mode.Device = device.st_rdev;
                facts.StdioMode = mode;
            }
        }
    }
    const int tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (tty >= 0) {
        facts.ControllingTerminal = true;
        close(tty);
    }
    return facts;
}

LocalChoice ChooseLocalScreen(const platform::LocalSetting& local, platform::LinkKind link,
                              const TerminalFacts& facts) {
    switch (local.Kind) {
    case platform::LocalKind::None: return {};
    case platform::LocalKind::Tty: return {LocalPlan::Tty, "/dev/tty", true};
    case platform::LocalKind::TtyPath: return {LocalPlan::Tty, local.Path, true};
    case platform::LocalKind::Auto: break;
    }
    // Tested before the controlling terminal, which is often the same device: a stdio link on a
    // terminal gives AfterExitInfo even when /dev/tty opens.
    if (link == platform::LinkKind::Stdio && !facts.StdioTerminal.empty()) {
        return {LocalPlan::AfterExitInfo, facts.StdioTerminal};
    }
    if (facts.ControllingTerminal) {
        return {LocalPlan::Tty, "/dev/tty"};
    }
    return {};
}

std::string LocalSessionProblem(const platform::Settings& settings, const TerminalFacts& facts) {
    if (settings.Local.Kind == platform::LocalKind::None || !settings.SysopSocket.empty()) {
        return {};
    }
    const LocalChoice choice = ChooseLocalScreen(settings.Local, settings.Link.Kind, facts);
    if (choice.Plan == LocalPlan::None) {
        return NoScreenMessage({});
    }
    // An AfterExitInfo choice is tested here too, since a local session would be given that
    // terminal.
    const std::string problem = TerminalProblem(choice.Path);
    return problem.empty() ? std::string{} : NoScreenMessage(problem);
}

void InterruptKey::CollectKeys(platform::KeySink& sink) {
    if (TakeInterrupt()) {
        sink.PushCtrlBreak();
    }
}

bool SysopScreens::OpenSocket(const platform::Settings& settings, platform::Log& log,
                              std::string& error) {
    if (socketDone) {
        return true;
    }
    // Set before the attempt, so a second call adds nothing twice. It also returns true after a
    // failed open, so callers must stop at the first false.
    socketDone = true;
    events = &log;
    all.Add(interrupt);
    if (!settings.SysopSocket.empty()) {
        socket = SysopSocket::Open(settings.SysopSocket, log, error);
        if (!socket) {
            return false;
        }
        all.Add(*socket);
    }
    return true;
}

bool SysopScreens::Open(const platform::Settings& settings, const TerminalFacts& facts,
                        platform::Log& log, std::string& error) {
    if (!OpenSocket(settings, log, error)) {
        return false;
    }
    choice = ChooseLocalScreen(settings.Local, settings.Link.Kind, facts);
    // Kept apart from the plan, which is also None when auto finds no terminal; ScreenProblem
    // reports only the second case.
    headlessAsked = settings.Local.Kind == platform::LocalKind::None;
    stdioMode = facts.StdioMode;
    switch (choice.Plan) {
    case LocalPlan::None: return true;
    case LocalPlan::AfterExitInfo: waiting = true; return true;
    case LocalPlan::Tty: break;
    }
    tty = TtyFrontend::Open(choice.Path, log, error, stdioMode);
    if (!tty) {
        if (choice.Required) {
            return false;
        }
        // An auto terminal that fails is no error: the reason moves to terminalProblem for
        // ScreenProblem, and error is emptied to match the true result.
        log.Write("local screen: " + error + "; going on headless");
        terminalProblem = error;
        error.clear();
        return true;
    }
    all.Add(*tty);
    return true;
}

void SysopScreens::CallerKnown(bool callerOnLine) {
    if (!waiting) {
        return;
    }
    // Cleared whatever the outcome, so a repeated call does nothing and Finish logs nothing.
    waiting = false;
    if (callerOnLine) {
        events->Write("caller on the terminal; the local screen stays headless");
        return;
    }
    std::string error;
    tty = TtyFrontend::Open(choice.Path, *events, error, stdioMode);
    if (!tty) {
        events->Write("local screen: " + error);
        terminalProblem = error;
        return;
    }
    all.Add(*tty);
}

std::string SysopScreens::ScreenProblem() const {
    // Meaningful only after CallerKnown when the terminal had to wait, because until then tty is
    // null and a missing screen would be reported.
    if (headlessAsked || tty || socket) {
        return {};
    }
    return NoScreenMessage(terminalProblem);
}

void SysopScreens::LeaveLine(std::string line) {
    if (tty) {
        tty->LeaveLine(std::move(line));
    }
}

void SysopScreens::Finish(const base::ScreenImage& screen) {
    // Still waiting means CallerKnown was never called.
    if (!waiting || events == nullptr) {
        return;
    }
    for (int r = 1; r <= screen.Rows; ++r) {
        const std::string text = platform::ScreenRowText(screen, r);
        if (!text.empty()) {
            events->Write("local: " + text);
        }
    }
}

} // namespace posix
