// A small door-shaped program over the real frontends, for the end-to-end tests: it shows a
// screen file (as its bytes' glyphs, or through the ANSI renderer with -ansi), writes the PC key
// codes it receives, runs the sysop shell on Alt-J (and with -chat the sysop chat on Alt-C, as the
// door's hot-key does), and ends on 'q', Ctrl-Break, SIGTERM, or the loss of the carrier of a
// caller's link given with --link. The caller, Ann Caller, has ANSI unless -text is given.
//
//   trevolan-frontend-probe [--local=...] [--sysop-socket=PATH] [--log=FILE] [--link=LINK]
//                           [-50] [-ansi] [-chat] [-text] [FILE]
#include "console/AnsiRenderer.h"
#include "console/Console.h"
#include "door/Chat.h"
#include "door/HostRecords.h"
#include "door/Link.h"
#include "door/Output.h"
#include "door/Session.h"
#include "door/SysopShell.h"
#include "platform/Platform.h"
#include "platform/ProgramExit.h"
#include "platform/posix/Host.h"
#include "platform/posix/Links.h"
#include "platform/posix/PosixClock.h"
#include "platform/posix/PosixFileView.h"
#include "platform/posix/PosixProcessRunner.h"
#include "platform/posix/Signals.h"
#include "platform/posix/TtySetup.h"

#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

struct ProbeOptions {
    bool Tall = false;
    bool Ansi = false;
    bool Chat = false;
    bool TextOnly = false;
};

// The door's Alt-C: the screen kept, the chat, the screen repainted for both sides and the
// cursor put back.
void ChatAsTheHotKeyDoes() {
    const auto column = static_cast<std::uint8_t>(console::WhereX());
    const auto row = static_cast<std::uint8_t>(console::WhereY());
    door::SaveLocalScreen();
    door::SysopChat();
    door::RestoreLocalScreen();
    door::MoveCursor(column, row);
    console::GoToXY(column, row);
}

int Run(const std::vector<std::string>& files, const ProbeOptions& options) {
    const bool tall = options.Tall;
    const bool ansi = options.Ansi;
    console::InitConsole();
    console::InitRenderer();
    // A local session of an ANSI user.
    door::Session.ScreenLength = tall ? 50 : 25;
    door::Session.TextOnly = options.TextOnly ? 1 : 0;
    door::Session.Ansi = options.TextOnly ? 0 : 1;
    base::Set(door::Session.User, door::UserField::Name, "Ann Caller");
    if (tall) {
        console::SetTextMode(console::ColourText80 | console::Font8x8);
    }
    console::WriteText("probe pid " + std::to_string(getpid()) + "\r\n");
    for (const auto& name : files) {
        std::ifstream in(name, std::ios::binary);
        const std::string bytes{std::istreambuf_iterator<char>(in), {}};
        if (ansi) {
            console::Render(bytes);
        } else {
            console::WriteText(bytes);
        }
    }
    console::SetTextAttribute(0x1E);
    console::WriteText("keys:");
    try {
        for (;;) {
            if (posix::HangupSignalled()) {
                return 6;
            }
            if (door::RemoteKeyWaiting()) { // ends the run when the carrier is gone
                console::WriteText(" caller " + std::to_string(door::FossilReceive()));
                continue;
            }
            if (!console::KeyWaiting()) {
                platform::WaitForInput(std::chrono::milliseconds(50));
                continue;
            }
            const std::uint8_t key = console::ReadKey();
            if (key == 'q') {
                return 0;
            }
            if (key == 0) {
                const std::uint8_t scan = console::ReadKey();
                if (scan == 36) {
                    // As the door's Alt-J does it.
                    door::SaveLocalScreen();
                    door::SysopShell();
                    door::RestoreLocalScreen();
                    console::WriteText("back:");
                } else if (scan == 46 && options.Chat) {
                    ChatAsTheHotKeyDoes();
                    console::WriteText("chatted:");
                } else {
                    console::WriteText(" 0 " + std::to_string(scan));
                }
                continue;
            }
            if (key == 'b') {
                console::Tone(800);
                console::Silence();
            }
            std::string shown(1, ' ');
            shown += std::to_string(key);
            console::WriteText(shown);
        }
    } catch (const platform::ProgramExit& exit) {
        return exit.Code;
    }
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    platform::EnvironmentBlock env = posix::CaptureEnvironment();
    const auto parsed = platform::ParseCommandLine(args, env);
    if (!parsed.Error.empty()) {
        std::cerr << "probe: " << parsed.Error << "\n";
        return 1;
    }
    std::vector<std::string> files;
    ProbeOptions options;
    for (const auto& a : parsed.DoorArguments) {
        if (a == "-50") {
            options.Tall = true;
        } else if (a == "-ansi") {
            options.Ansi = true;
        } else if (a == "-chat") {
            options.Chat = true;
        } else if (a == "-text") {
            options.TextOnly = true;
        } else {
            files.push_back(a);
        }
    }
    std::string error;
    // A caller only when asked for: the default stdio link would take the test's terminal.
    std::unique_ptr<platform::LinkDriver> link;
    for (const auto& a : args) {
        if (a.starts_with("--link=")) {
            link = posix::OpenLink(parsed.Options.Link, error);
            if (!link) {
                std::cerr << "probe: " << error << "\n";
                return 1;
            }
        }
    }
    platform::NoLog noLog;
    std::unique_ptr<platform::Log> log;
    if (!parsed.Options.LogFile.empty()) {
        log = posix::OpenLogFile(parsed.Options.LogFile, error);
    }
    platform::Log& events = log ? *log : static_cast<platform::Log&>(noLog);
    posix::PosixClock clock;
    posix::PosixFileView fileView(".", parsed.Options.Drives);
    posix::PosixProcessRunner processes;
    posix::InstallSignalHandlers();
    posix::InstallInterruptHandler();
    posix::SysopScreens screens;
    if (!screens.Open(parsed.Options, posix::DetectTerminals(), events, error)) {
        std::cerr << "probe: " << error << "\n";
        return 1;
    }
    screens.CallerKnown(false); // a local session
    platform::Host = platform::Platform{};
    platform::Host.Time = &clock;
    platform::Host.Local = &screens.Local();
    platform::Host.Events = &events;
    platform::Host.Options = parsed.Options;
    platform::Host.Files = &fileView;
    platform::Host.Processes = &processes;
    platform::Host.Environment = env;
    platform::Host.Link = link.get();
    door::Session.RemoteActive = link ? 1 : 0;
    const int code = Run(files, options);
    platform::FlushOutputs();
    platform::Host = platform::Platform{};
    return code;
}
