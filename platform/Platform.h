// The adapters the program reaches the world through; main() installs real ones, tests doubles.
#pragma once

#include "base/ScreenImage.h"
#include "platform/Clock.h"
#include "platform/CommandLine.h"
#include "platform/Environment.h"
#include "platform/FileView.h"
#include "platform/Frontend.h"
#include "platform/LinkDriver.h"
#include "platform/Log.h"
#include "platform/ProcessRunner.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct WindowSize {
    int Rows = 0;
    int Columns = 0;
};

struct Platform {
    Clock* Time = nullptr;
    FileView* Files = nullptr;
    LinkDriver* Link = nullptr;
    Frontend* Local = nullptr;
    Log* Events = nullptr;
    ProcessRunner* Processes = nullptr; // runs child programs (the sysop shell)
    // The screen model frontends show, and the keyboard queue their keys go to; set by the
    // console when it starts.
    base::ScreenImage* Screen = nullptr;
    KeySink* Keys = nullptr;
    // Non-zero once an interrupt signal came: the sysop's Ctrl-Break, acted on at the next key
    // read or console write even where nothing polls the frontends. The signal handler's own
    // flag (a volatile sig_atomic_t, which is an int).
    const volatile int* Interrupt = nullptr;
    EnvironmentBlock Environment;
    // The window of the caller's terminal when the link is one; nothing when it is not, or when
    // the terminal does not say (0x0).
    std::function<std::optional<WindowSize>()> CallerWindow;
    std::vector<std::string> Arguments; // the door's own, the "--" settings taken out
    Settings Options;
    // Set when the sysop's terminal waits on whether a caller is on line (a stdio link on a
    // terminal); NoteCallerKnown calls it once.
    std::function<void(bool callerOnLine)> CallerKnown;
    // What EXITINFO.BBS said of a caller on line, once it has been read.
    bool CallerOnLine = false;
    // Why the sysop has no screen to see and use a local session on (no terminal that can be
    // drawn on, no monitor socket); empty when there is one, or none was asked for.
    std::function<std::string()> SysopScreenProblem;
    // The fatal or I/O error the run is ending with, for the entry point to repeat where a sysop
    // trying the door by hand sees it; code 0 for none.
    int FailureCode = 0;
    std::string FailureMessage;
    // Set when no screen could show the failure and no caller is on line: standard error is
    // then its only place, a log or not.
    bool FailureShownNowhere = false;
    // How the sysop ended the run where the local screen is left blank (the hang-up), for the
    // entry point to leave on the sysop's terminal once it is back; empty for any other end.
    std::string SysopEnd;
};

extern Platform Host;

// One line for the log, when the sysop keeps one.
void LogEvent(std::string_view line);

// Sends what is buffered for the caller and brings the sysop's view up to date; called before
// every wait and at the end.
void FlushOutputs();

// What a wait does when a sysop's frontend woke it: the keys typed there go to keys (none when
// null), a monitor attaching is taken, and the frontends' view is brought up to date.
void ServeFrontends(KeySink* keys);

// A wait of the whole duration, outputs flushed first. The sysop's frontends are served all
// through it (a monitor attaching gets the screen, keys typed go to the keyboard queue, an
// interrupt is noted), without cutting it short; only a hang-up signal ends it early.
void Sleep(std::chrono::microseconds duration);

// Called when EXITINFO.BBS has been read: hands the decision to whoever waits for it, once.
void NoteCallerKnown(bool callerOnLine);

// Called by a fatal or I/O error just before it ends the run with code.
void NoteFailure(int code, std::string_view message);

// A wait that input from the caller or the sysop may cut short, outputs flushed first.
void WaitForInput(std::chrono::microseconds limit);

} // namespace platform
