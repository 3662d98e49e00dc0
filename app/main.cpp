// The trevolan executable: POSIX settings, real adapters, the door's run, the screen dump.
#include "app/StartUp.h"
#include "console/Console.h"
#include "console/ScreenDump.h"
#include "platform/Platform.h"
#include "platform/posix/Host.h"
#include "platform/posix/Links.h"
#include "platform/posix/MonitorClient.h"
#include "platform/posix/PosixClock.h"
#include "platform/posix/PosixFileView.h"
#include "platform/posix/PosixProcessRunner.h"
#include "platform/posix/Signals.h"
#include "platform/posix/TtySetup.h"

#include <cstdio>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

namespace {

// C stdio rather than iostreams: the streams' locale would be most of the memory of a run that
// only reads its host files.
void Print(std::FILE* to, std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), to);
}

void WriteScreenDump(const std::string& path) {
    if (path.empty()) {
        return;
    }
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) {
        return;
    }
    Print(out, console::ScreenDumpText(console::Screen.Image, console::Screen.Attribute,
                                       console::CurrentMode()));
    std::fclose(out);
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    platform::EnvironmentBlock env = posix::CaptureEnvironment();
    platform::ParsedCommandLine parsed = platform::ParseCommandLine(args, env);
    if (!parsed.Error.empty()) {
        Print(stderr, "trevolan: " + parsed.Error + "\n");
        return 1;
    }
    const platform::Settings& options = parsed.Options;
    if (options.Help) {
        Print(stdout, platform::UsageText());
        return 0;
    }
    if (options.Version) {
        Print(stdout, std::string(platform::VersionText) + "\n");
        return 0;
    }
    if (!options.Monitor.empty()) {
        return posix::RunMonitor(options.Monitor);
    }

    // Before the link opens: waiting for a listen: caller is already a wait a hang-up can end.
    posix::InstallSignalHandlers();
    std::string error;
    auto link = posix::OpenLink(options.Link, error);
    if (!link) {
        Print(stderr, "trevolan: " + error + "\n");
        return posix::HangupSignalled() ? 6 : 1;
    }
    std::unique_ptr<platform::Log> log;
    if (!options.LogFile.empty()) {
        log = posix::OpenLogFile(options.LogFile, error);
        if (!log) {
            Print(stderr, "trevolan: " + error + "\n");
            return 1;
        }
    }
    platform::NoLog noLog;
    platform::Log& events = log ? *log : static_cast<platform::Log&>(noLog);
    posix::PosixClock clock;
    posix::PosixFileView files(".", options.Drives);
    posix::PosixProcessRunner processes;
    // The signal handlers are in place already, so ncurses leaves these signals to the door.
    posix::InstallInterruptHandler();
    posix::SysopScreens screens;
    if (!screens.Open(options, posix::DetectTerminals(), events, error)) {
        Print(stderr, "trevolan: " + error + "\n");
        return 1;
    }

    platform::Host = platform::Platform{};
    platform::Host.Time = &clock;
    platform::Host.Files = &files;
    platform::Host.Processes = &processes;
    platform::Host.Link = link.get();
    platform::Host.Local = &screens.Local();
    platform::Host.Events = &events;
    if (screens.Waiting()) {
        platform::Host.CallerKnown = [&screens](bool callerOnLine) {
            screens.CallerKnown(callerOnLine);
        };
    }
    platform::Host.Environment = std::move(env);
    platform::Host.Arguments = std::move(parsed.DoorArguments);
    platform::Host.Options = options;

    int code = 1;
    try {
        code = app::RunDoor();
    } catch (const std::exception& e) {
        // Not a way out of the door's own: the run still leaves its screen and a log line.
        platform::Host.Events->Write(std::string("internal error: ") + e.what());
    }
    WriteScreenDump(options.ScreenDump);
    screens.Finish(console::Screen.Image);
    platform::Host = platform::Platform{};
    return code;
}
