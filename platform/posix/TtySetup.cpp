#include "platform/posix/TtySetup.h"

#include "platform/MonitorProtocol.h"
#include "platform/posix/Signals.h"

#include <fcntl.h>
#include <unistd.h>

namespace posix {

TerminalFacts DetectTerminals() {
    TerminalFacts facts;
    for (const int fd : {STDIN_FILENO, STDOUT_FILENO}) {
        if (facts.StdioTerminal.empty() && isatty(fd) != 0) {
            const char* name = ttyname(fd);
            facts.StdioTerminal = name != nullptr ? name : "/dev/tty";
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
    if (link == platform::LinkKind::Stdio && !facts.StdioTerminal.empty()) {
        return {LocalPlan::AfterExitInfo, facts.StdioTerminal};
    }
    if (facts.ControllingTerminal) {
        return {LocalPlan::Tty, "/dev/tty"};
    }
    return {};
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
    switch (choice.Plan) {
    case LocalPlan::None: return true;
    case LocalPlan::AfterExitInfo: waiting = true; return true;
    case LocalPlan::Tty: break;
    }
    tty = TtyFrontend::Open(choice.Path, log, error);
    if (!tty) {
        if (choice.Required) {
            return false;
        }
        log.Write("local screen: " + error + "; going on headless");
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
    waiting = false;
    if (callerOnLine) {
        events->Write("caller on the terminal; the local screen stays headless");
        return;
    }
    std::string error;
    tty = TtyFrontend::Open(choice.Path, *events, error);
    if (!tty) {
        events->Write("local screen: " + error);
        return;
    }
    all.Add(*tty);
}

void SysopScreens::Finish(const base::ScreenImage& screen) {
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
