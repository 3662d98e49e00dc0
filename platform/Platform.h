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
#include <string>
#include <vector>

namespace platform {

struct Platform {
    Clock* Time = nullptr;
    FileView* Files = nullptr;
    LinkDriver* Link = nullptr;
    Frontend* Local = nullptr;
    Log* Events = nullptr;
    ProcessRunner* Processes = nullptr; // runs child programs (the sysop shell)
    // The screen model frontends show; set by the console when it starts.
    base::ScreenImage* Screen = nullptr;
    EnvironmentBlock Environment;
    std::vector<std::string> Arguments; // the door's own, the "--" settings taken out
    Settings Options;
    // Set when the sysop's terminal waits on whether a caller is on line (a stdio link on a
    // terminal); NoteCallerKnown calls it once.
    std::function<void(bool callerOnLine)> CallerKnown;
};

extern Platform Host;

// Sends what is buffered for the caller and brings the sysop's view up to date; called before
// every wait and at the end.
void FlushOutputs();

// A wait of the whole duration, outputs flushed first.
void Sleep(std::chrono::microseconds duration);

// Called when EXITINFO.BBS has been read: hands the decision to whoever waits for it, once.
void NoteCallerKnown(bool callerOnLine);

// A wait that input from the caller or the sysop may cut short, outputs flushed first.
void WaitForInput(std::chrono::microseconds limit);

} // namespace platform
