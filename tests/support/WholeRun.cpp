/*
 * Runs the door once over test doubles and gathers what a test can look at afterwards.
 * RunWholeDoor parses the command line first and returns code 1 with the error as its log if that
 * fails; otherwise it lends its local doubles to RunDoorInProcess and copies their contents into
 * the result. RunResult then reads rows and attributes out of the screen-dump text.
 */
#include "tests/support/WholeRun.h"

#include "console/ScreenDump.h"
#include "platform/Platform.h"
#include "platform/posix/PosixFileView.h"
#include "platform/posix/PosixProcessRunner.h"
#include "tests/doubles/MemoryLog.h"
#include "tests/support/InProcessDoor.h"

#include <sstream>

namespace support {
namespace {

using doubles::MemoryLog;

std::vector<std::string> Split(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

} // namespace

std::string RunResult::Row(int r) const {
    auto lines = Split(Screen);
    std::string row = lines.at(static_cast<std::size_t>(r));
    while (!row.empty() && row.back() == ' ') {
        row.pop_back();
    }
    return row;
}

std::string RunResult::AttributeAt(int c, int r) const {
    auto lines = Split(Screen);
    // Header, then the text rows, then the attribute rows.
    const std::size_t rows = (lines.size() - 1) / 2;
    const std::string& attrs = lines.at(rows + static_cast<std::size_t>(r));
    // Each cell takes two hex digits, so column 3 starts at offset 4.
    return attrs.substr(static_cast<std::size_t>(c - 1) * 2, 2);
}

RunResult RunWholeDoor(TempBbs& bbs, const DoorRun& run) {
    ResetEverything();
    std::vector<std::string> env = run.Environment;
    if (run.SetRa) {
        env.insert(env.begin(), "RA=" + bbs.Dir());
    }
    platform::EnvironmentBlock block{env};
    const auto parsed = platform::ParseCommandLine(run.Arguments, block);
    if (!parsed.Error.empty()) {
        RunResult bad;
        bad.Code = 1;
        bad.LogLines.push_back(parsed.Error);
        return bad;
    }

    platform::VirtualClock clock;
    posix::PosixFileView files(bbs.Dir(), parsed.Options.Drives);
    posix::PosixProcessRunner processes;
    doubles::LoopbackLink link;
    link.Answers = run.LinkAnswers;
    link.DropCarrierAtPoll = run.DropCarrierAtPoll;
    for (const auto& in : run.CallerSends) {
        link.Deliver(in.AtPoll, in.Bytes);
    }
    doubles::ScriptedKeyboard keyboard(run.Keys);
    doubles::MemoryLog log;

    RunResult result;
    result.Code = RunDoorInProcess({&clock, &files, &processes, &link, &keyboard, &log}, block,
                                   parsed, run.BeforeStart);
    // The screen model is global and outlasts the run, but the next reset clears it, so it is
    // copied now.
    result.Screen = console::ScreenDumpText(console::Screen.Image, console::Screen.Attribute,
                                            console::CurrentMode());
    link.Flush();
    result.CallerReceived = link.Sent;
    result.LineCodes = link.LineCodes;
    result.DtrDropped = link.DtrDropped;
    result.Tones = console::Screen.Tones;
    result.LogLines = log.Lines;
    result.Elapsed = clock.Now();
    return result;
}

} // namespace support
