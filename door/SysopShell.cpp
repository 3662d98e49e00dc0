#include "door/SysopShell.h"

#include "console/Console.h"
#include "door/Output.h"
#include "door/Session.h"
#include "door/StatusLine.h"
#include "launcher/Executor.h"
#include "platform/Platform.h"

#include <cstdio>
#include <string>

namespace door {

bool SysopTerminalAvailable() {
    return platform::Host.Local != nullptr && platform::Host.Local->TerminalDescriptor() >= 0;
}

void SysopShell() {
    platform::Frontend* local = platform::Host.Local;
    platform::Log* log = platform::Host.Events;
    if (!SysopTerminalAvailable()) {
        // Never the caller's link as the shell's streams: without a terminal of the sysop's own
        // there is nowhere to run it, and the caller is not told of a shell that never ran.
        if (log != nullptr) {
            log->Write("sysop shell not run: no local terminal");
        }
        ShowStatusNotice("Shell not run: no local terminal");
        return;
    }
    SetForeground(15);
    SetBackground(0);
    if (Session.RemoteActive != 0) {
        MoveCursor(1, static_cast<std::uint8_t>(Session.ScreenLength - 2));
        SendLine("Sysop shelled to DOS, please wait...");
        console::SetTextAttribute(7);
    }
    console::SetWindow(1, 1, 80, console::DisplayRows());
    console::ClearWindow();
    console::WriteText(" \xFE Shelling to DOS...\r\n\r\n");

    // The caller's notice goes out and the sysop's view is current before the frontend hands
    // the terminal over.
    platform::FlushOutputs();
    const int terminal = local->TerminalDescriptor();
    local->Suspend();
    const std::uint16_t result = launcher::RunSwapped(
        GetEnvValue("COMSPEC"), "", Session.ShellSwapMethods, {terminal, terminal, terminal});
    local->Resume();
    // The sysop was at work in the shell all along, however long the caller stayed silent.
    if (platform::Host.Link != nullptr) {
        platform::Host.Link->NoteSysopActivity();
    }
    if (log != nullptr) {
        char code[8];
        std::snprintf(code, sizeof code, "%04X", static_cast<unsigned>(result));
        log->Write(std::string("sysop shell ended, result ") + code);
    }
    console::SetTextMode(Session.ScreenLength <= 25 ? console::ColourText80
                                                    : console::ColourText80 + console::Font8x8);
}

} // namespace door
