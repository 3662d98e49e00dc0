// A door-shaped program for the end-to-end tests of the sysop's hot-keys: the door's start-up
// over the real adapters (host files through RA and EXITINFO.BBS, the caller's link, the sysop's
// screens), the status line, then one wait for keys that echoes each key to both screens. The
// caller's 'q' leaves to a host menu as the door does, 'f' shows the screen file NEWS with the
// stop key S; the hot-keys end it their own ways.
//
//   trevolan-hotkey-probe [--link=LINK] [--local=...] [--sysop-socket=PATH] [--log=FILE]
//                         [--screen-dump=FILE]
#include "app/StartUp.h"
#include "console/AnsiRenderer.h"
#include "console/Console.h"
#include "console/ScreenDump.h"
#include "door/ExitInfo.h"
#include "door/FileDisplay.h"
#include "door/Input.h"
#include "door/Link.h"
#include "door/Output.h"
#include "door/Session.h"
#include "door/StatusLine.h"
#include "launcher/LauncherState.h"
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
#include <string>
#include <vector>

namespace {

using door::Session;

int Run() {
    try {
        console::InitConsole();
        console::InitRenderer();
        launcher::ResetLauncherState();
        door::InitDoorSession();
        door::ReadExitInfo("");
        if (!door::FossilInit(Session.CommPort)) {
            Session.Baud = 0;
        }
        Session.RemoteActive = Session.Baud > 0 ? 1 : 0;
        platform::NoteCallerKnown(Session.RemoteActive != 0);
        door::EnableStatusLine();
        door::SendLine("ready");
        for (;;) {
            if (!door::KeyAvailable()) {
                continue;
            }
            const std::uint8_t key = door::GetKey();
            if (key == 'q' && Session.LastKeyLocal == 0) {
                app::LeaveToMenu("MAIN");
                platform::EndProgram(0);
            }
            if (key == 'f' && Session.LastKeyLocal == 0) {
                std::uint8_t last = 0;
                door::ShowFile("NEWS", base::KeySet{'S'}, {}, last);
                door::SendString("\r\nFILE DONE");
                continue;
            }
            if (key != 0) { // 0 is what a hot-key leaves
                std::string shown(1, ' ');
                shown += std::to_string(key);
                door::SendString(shown);
            }
        }
    } catch (const platform::ProgramExit& exit) {
        return exit.Code;
    }
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    platform::EnvironmentBlock env = posix::CaptureEnvironment();
    auto parsed = platform::ParseCommandLine(args, env);
    if (!parsed.Error.empty()) {
        std::cerr << "probe: " << parsed.Error << "\n";
        return 1;
    }
    const platform::Settings& options = parsed.Options;
    posix::InstallSignalHandlers();
    std::string error;
    platform::NoLog noLog;
    std::unique_ptr<platform::Log> log;
    if (!options.LogFile.empty()) {
        log = posix::OpenLogFile(options.LogFile, error);
    }
    platform::Log& events = log ? *log : static_cast<platform::Log&>(noLog);
    posix::PosixClock clock;
    posix::PosixFileView files(".", options.Drives);
    posix::PosixProcessRunner processes;
    posix::InstallInterruptHandler();
    posix::SysopScreens screens;
    // As the door does: a listen: node is watched while it waits, the keys typed there kept.
    if (!screens.OpenSocket(options, events, error)) {
        std::cerr << "probe: " << error << "\n";
        return 1;
    }
    platform::Host = platform::Platform{};
    platform::Host.Time = &clock;
    platform::Host.Files = &files;
    platform::Host.Processes = &processes;
    platform::Host.Local = &screens.Local();
    platform::Host.Events = &events;
    console::InitConsole();
    console::KeepTypedKeys();
    const posix::TerminalFacts terminals = posix::DetectTerminals();
    auto link = posix::OpenLink(options.Link, error);
    if (!link || !screens.Open(options, terminals, events, error)) {
        platform::Host = platform::Platform{};
        std::cerr << "probe: " << error << "\n";
        return 1;
    }
    platform::Host.Link = link.get();
    if (screens.Waiting()) {
        platform::Host.CallerKnown = [&screens](bool callerOnLine) {
            screens.CallerKnown(callerOnLine);
        };
    }
    platform::Host.Environment = std::move(env);
    platform::Host.Arguments = std::move(parsed.DoorArguments);
    platform::Host.Options = options;

    const int code = Run();
    platform::FlushOutputs();
    events.Write("end: exit code " + std::to_string(code));
    if (!options.ScreenDump.empty()) {
        std::ofstream(options.ScreenDump, std::ios::binary) << console::ScreenDumpText(
            console::Screen.Image, console::Screen.Attribute, console::CurrentMode());
    }
    screens.Finish(console::Screen.Image);
    platform::Host = platform::Platform{};
    return code;
}
