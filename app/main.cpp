// The trevolan executable: POSIX settings, real adapters, the door's run, the screen dump.
#include "app/Diagnose.h"
#include "app/Settings.h"
#include "app/StartUp.h"
#include "base/Cp437.h"
#include "console/Console.h"
#include "console/ScreenDump.h"
#include "door/DropFiles.h"
#include "door/Session.h"
#include "platform/Platform.h"
#include "platform/posix/Descriptors.h"
#include "platform/posix/Host.h"
#include "platform/posix/LinkProbe.h"
#include "platform/posix/Links.h"
#include "platform/posix/MonitorClient.h"
#include "platform/posix/PosixClock.h"
#include "platform/posix/PosixFileView.h"
#include "platform/posix/PosixProcessRunner.h"
#include "platform/posix/Signals.h"
#include "platform/posix/TtySetup.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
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

// Why the dump could not be written; empty when it was (or none was asked for).
std::string WriteScreenDump(const std::string& path) {
    if (path.empty()) {
        return {};
    }
    errno = 0;
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) {
        return std::strerror(errno);
    }
    Print(out, console::ScreenDumpText(console::Screen.Image, console::Screen.Attribute,
                                       console::CurrentMode()));
    const bool written = std::ferror(out) == 0;
    if (std::fclose(out) != 0 || !written) {
        return errno != 0 ? std::strerror(errno) : "write failed";
    }
    return {};
}

// The sysop's own records that were lost, told once at the end, after the terminal is restored,
// unless a caller on line would read it there; the exit code stays the door's.
void ReportLostRecords(const platform::Settings& options, const std::string& logFailure,
                       const std::string& dumpFailure, const platform::LinkDriver& link) {
    const auto* buffered = dynamic_cast<const posix::BufferedLink*>(&link);
    if (door::Session.Baud != 0 && buffered != nullptr && buffered->Carries(posix::StandardError)) {
        return;
    }
    if (!logFailure.empty()) {
        posix::PrintError("the log " + options.LogFile + " could not be written: " + logFailure);
    }
    if (!dumpFailure.empty()) {
        posix::PrintError("the screen dump " + options.ScreenDump +
                          " could not be written: " + dumpFailure);
    }
}

// Whether the caller would read standard error: known to be on line, on the same descriptor.
bool CallerReadsStderr(const platform::Settings& options, const platform::LinkDriver& link) {
    if (!platform::Host.CallerOnLine) {
        return false;
    }
    const int err = posix::StandardError;
    return posix::SameOpenFile(err, link.InputDescriptor()) ||
           (options.Link.Kind == platform::LinkKind::Stdio &&
            (posix::SameOpenFile(err, posix::StandardInput) ||
             posix::SameOpenFile(err, posix::StandardOutput)));
}

// A line for standard error, its CP437 text as the local screen shows it: no byte of a path or
// of the control file can act on the terminal.
std::string StderrLine(std::string_view cp437) {
    std::string line = "trevolan: ";
    for (const char c : cp437) {
        base::AppendUtf8(line, static_cast<std::uint8_t>(c));
    }
    return line + "\n";
}

// The line on standard error for a run that ended with a fatal or an I/O error, written once the
// terminal is back: a sysop trying the door by hand is never left with a silent exit. Empty
// when the log keeps it (unless no screen showed it either, or the log was lost: a full disk
// takes the log with the file that failed), or the caller would read it.
std::string FailureLine(int code, const platform::Settings& options,
                        const platform::LinkDriver& link, bool logLost) {
    const auto& host = platform::Host;
    if (host.FailureCode == 0 || host.FailureCode != code ||
        (!options.LogFile.empty() && !logLost && !host.FailureShownNowhere) ||
        CallerReadsStderr(options, link)) {
        return {};
    }
    return StderrLine(host.FailureMessage + " (exit code " + std::to_string(code) + ")");
}

// The control file's lines that the run passed over (a key mistyped, an entry without its "#"),
// for a sysop who keeps no log: said on standard error as --diagnose says them, unless the caller
// would read them there.
// The failure line, when there is one, names those it was about already.
std::string PassedOverText(const platform::Settings& options, const platform::LinkDriver& link,
                           const std::string& failure) {
    if (!options.LogFile.empty() || CallerReadsStderr(options, link)) {
        return {};
    }
    std::string text;
    for (const std::string& line :
         app::PassedOverLines(failure.empty() ? "" : platform::Host.FailureMessage)) {
        text += StderrLine(line);
    }
    return text;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    platform::EnvironmentBlock env = posix::CaptureEnvironment();
    platform::ParsedCommandLine parsed = platform::ParseCommandLine(args, env);
    if (!parsed.Error.empty()) {
        posix::PrintError(parsed.Error);
        return 1;
    }
    platform::Settings& options = parsed.Options;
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

    posix::PosixFileView files(".", options.Drives);
    if (options.Diagnose) {
        const auto localScreen = [&options] {
            return posix::LocalSessionProblem(options, posix::DetectTerminals());
        };
        const auto diagnosis =
            app::Diagnose(options, env, parsed.DoorArguments, files,
                          {posix::DescribeDescriptor, posix::DescribeDevice, localScreen});
        Print(stdout, diagnosis.Report);
        return diagnosis.Code;
    }
    if (!options.LinkGiven) {
        // A host that names its caller's socket in DOOR32.SYS needs no --link of its own.
        const auto open = [](int fd) {
            std::string what;
            return posix::DescribeDescriptor(fd, what);
        };
        options.Link =
            door::DropFileLink(files, options.DropFile, door::BbsDevPath(options, env), open)
                .value_or(options.Link);
    }

    // Before the link opens: waiting for a listen: caller is already a wait a hang-up can end.
    posix::InstallSignalHandlers();
    std::string error;
    std::unique_ptr<platform::Log> log;
    if (!options.LogFile.empty()) {
        log = posix::OpenLogFile(options.LogFile, error);
        if (!log) {
            posix::PrintError(error);
            return 1;
        }
    }
    platform::NoLog noLog;
    platform::Log& events = log ? *log : static_cast<platform::Log&>(noLog);
    posix::PosixClock clock;
    posix::PosixProcessRunner processes;
    // The signal handlers are in place already, so ncurses leaves these signals to the door.
    posix::InstallInterruptHandler();
    auto screens = std::make_unique<posix::SysopScreens>();
    // The monitor socket before the link: a node that waits for its caller can be watched.
    if (!screens->OpenSocket(options, events, error)) {
        posix::PrintError(error);
        return 1;
    }
    platform::Host = platform::Platform{};
    platform::Host.Time = &clock;
    platform::Host.Files = &files;
    platform::Host.Processes = &processes;
    platform::Host.Local = &screens->Local();
    platform::Host.Events = &events;
    // The screen a monitor sees while a listen: node waits for its caller, and the queue the
    // keys typed there wait in for the door.
    console::InitConsole();
    console::KeepTypedKeys();
    if (options.Link.Kind == platform::LinkKind::Listen) {
        console::WriteText("trevolan: waiting for a caller on " + options.Link.Address + ":" +
                           std::to_string(options.Link.Port) + "\r\n");
    }
    // Before the link: a stdio link makes its terminal raw, and the sysop gets the mode back.
    // With no local screen asked for, no terminal is looked at.
    const posix::TerminalFacts terminals = options.Local.Kind == platform::LocalKind::None
                                               ? posix::TerminalFacts{}
                                               : posix::DetectTerminals();
    auto link = posix::OpenLink(options.Link, error);
    if (!link) {
        const bool ctrlBreak = console::Screen.CtrlBreakPending;
        platform::Host = platform::Platform{};
        posix::PrintError(error);
        return posix::HangupSignalled() ? 6 : ctrlBreak ? 255 : 1;
    }
    if (!screens->Open(options, terminals, events, error)) {
        platform::Host = platform::Platform{};
        posix::PrintError(error);
        return 1;
    }
    platform::Host.Link = link.get();
    platform::Host.Interrupt = posix::InterruptFlag();
    if (screens->Waiting()) {
        platform::Host.CallerKnown = [&screens](bool callerOnLine) {
            screens->CallerKnown(callerOnLine);
        };
    }
    platform::Host.SysopScreenProblem = [&screens] { return screens->ScreenProblem(); };
    platform::Host.Environment = std::move(env);
    platform::Host.Arguments = std::move(parsed.DoorArguments);
    platform::Host.Options = options;
    // A host that runs the door on the caller's terminal sizes it to the caller's window.
    if (options.Link.Kind == platform::LinkKind::Stdio ||
        options.Link.Kind == platform::LinkKind::Fd) {
        const int fd = options.Link.Kind == platform::LinkKind::Stdio ? 0 : options.Link.Descriptor;
        platform::Host.CallerWindow = [fd] { return posix::TerminalWindow(fd); };
    }

    int code = 1;
    try {
        code = app::RunDoor();
    } catch (const std::exception& e) {
        // Not a way out of the door's own: the run still leaves its screen and a log line.
        platform::Host.Events->Write(std::string("internal error: ") + e.what());
    }
    // Nothing a command left running may keep the caller's line once the door has ended.
    processes.EndLeftovers();
    const std::string dumpFailure = WriteScreenDump(options.ScreenDump);
    screens->Finish(console::Screen.Image);
    if (!platform::Host.SysopEnd.empty()) {
        screens->LeaveLine("trevolan: " + platform::Host.SysopEnd + " (exit code " +
                           std::to_string(code) + ")");
    }
    if (log) {
        log->Flush(); // the last lines, so that a failure to write them is known too
    }
    const std::string logFailure = log ? log->Failure() : std::string{};
    const std::string failure = FailureLine(code, options, *link, !logFailure.empty());
    const std::string passedOver = PassedOverText(options, *link, failure);
    platform::Host = platform::Platform{};
    screens.reset(); // the terminals back as they were before anything more is written
    ReportLostRecords(options, logFailure, dumpFailure, *link);
    link.reset();
    Print(stderr, passedOver);
    Print(stderr, failure);
    return code;
}
