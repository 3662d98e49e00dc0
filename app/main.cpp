// The trevolan executable: POSIX settings, real adapters, the door's run, the screen dump.
#include "app/StartUp.h"
#include "base/Cp437.h"
#include "console/Console.h"
#include "console/ScreenDump.h"
#include "platform/Platform.h"
#include "platform/posix/Descriptors.h"
#include "platform/posix/Host.h"
#include "platform/posix/Links.h"
#include "platform/posix/MonitorClient.h"
#include "platform/posix/PosixClock.h"
#include "platform/posix/PosixFileView.h"
#include "platform/posix/PosixProcessRunner.h"
#include "platform/posix/Signals.h"
#include "platform/posix/TtySetup.h"

#include <exception>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

void WriteScreenDump(const std::string& path) {
    if (path.empty()) {
        return;
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << console::ScreenDumpText(console::Screen.Image, console::Screen.Attribute,
                                   console::CurrentMode());
}

// Whether the caller would read standard error: known to be on line, on the same descriptor.
bool CallerReadsStderr(const platform::Settings& options, const platform::LinkDriver& link) {
    if (!platform::Host.CallerOnLine) {
        return false;
    }
    const int err = 2;
    return posix::SameOpenFile(err, link.InputDescriptor()) ||
           (options.Link.Kind == platform::LinkKind::Stdio &&
            (posix::SameOpenFile(err, 0) || posix::SameOpenFile(err, 1)));
}

// The line on standard error for a run that ended with a fatal or an I/O error, written once the
// terminal is back: a sysop trying the door by hand is never left with a silent exit. Empty
// when the log keeps it, or the caller would read it.
std::string FailureLine(int code, const platform::Settings& options,
                        const platform::LinkDriver& link) {
    const auto& host = platform::Host;
    if (host.FailureCode == 0 || host.FailureCode != code || !options.LogFile.empty() ||
        CallerReadsStderr(options, link)) {
        return {};
    }
    // Shown as the local screen showed it: no byte of a path can act on the terminal.
    std::string line = "trevolan: ";
    for (const char c : host.FailureMessage) {
        base::AppendUtf8(line, static_cast<std::uint8_t>(c));
    }
    return line + " (exit code " + std::to_string(code) + ")\n";
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    platform::EnvironmentBlock env = posix::CaptureEnvironment();
    platform::ParsedCommandLine parsed = platform::ParseCommandLine(args, env);
    if (!parsed.Error.empty()) {
        std::cerr << "trevolan: " << parsed.Error << "\n";
        return 1;
    }
    const platform::Settings& options = parsed.Options;
    if (options.Help) {
        std::cout << platform::UsageText();
        return 0;
    }
    if (options.Version) {
        std::cout << platform::VersionText << "\n";
        return 0;
    }
    if (!options.Monitor.empty()) {
        return posix::RunMonitor(options.Monitor);
    }

    // Before the link opens: waiting for a listen: caller is already a wait a hang-up can end.
    posix::InstallSignalHandlers();
    std::string error;
    std::unique_ptr<platform::Log> log;
    if (!options.LogFile.empty()) {
        log = posix::OpenLogFile(options.LogFile, error);
        if (!log) {
            std::cerr << "trevolan: " << error << "\n";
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
    auto screens = std::make_unique<posix::SysopScreens>();
    // The monitor socket before the link: a node that waits for its caller can be watched.
    if (!screens->OpenSocket(options, events, error)) {
        std::cerr << "trevolan: " << error << "\n";
        return 1;
    }
    auto link = posix::OpenLink(options.Link, error);
    if (!link) {
        std::cerr << "trevolan: " << error << "\n";
        return posix::HangupSignalled() ? 6 : 1;
    }
    if (!screens->Open(options, posix::DetectTerminals(), events, error)) {
        std::cerr << "trevolan: " << error << "\n";
        return 1;
    }

    platform::Host = platform::Platform{};
    platform::Host.Time = &clock;
    platform::Host.Files = &files;
    platform::Host.Processes = &processes;
    platform::Host.Link = link.get();
    platform::Host.Local = &screens->Local();
    platform::Host.Events = &events;
    platform::Host.Interrupt = posix::InterruptFlag();
    if (screens->Waiting()) {
        platform::Host.CallerKnown = [&screens](bool callerOnLine) {
            screens->CallerKnown(callerOnLine);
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
    screens->Finish(console::Screen.Image);
    const std::string failure = FailureLine(code, options, *link);
    platform::Host = platform::Platform{};
    screens.reset(); // the terminals back as they were before anything more is written
    link.reset();
    std::cerr << failure;
    return code;
}
