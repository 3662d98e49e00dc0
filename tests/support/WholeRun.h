// The door run in-process from start-up to its exit code, over test doubles and a real node dir.
#pragma once

#include "console/Console.h"
#include "platform/CommandLine.h"
#include "tests/doubles/LoopbackLink.h"
#include "tests/doubles/ScriptedKeyboard.h"
#include "tests/support/InProcessDoor.h"
#include "tests/support/TempBbs.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace support {

struct DoorRun {
    std::vector<std::string> Arguments;   // as on the command line, "--" settings included
    std::vector<std::string> Environment; // "NAME=value"; RA is set to the node dir unless given
    bool SetRa = true;
    std::vector<doubles::ScriptedKey> Keys;
    bool LinkAnswers = true;
    std::vector<doubles::IncomingBytes> CallerSends;
    int DropCarrierAtPoll = 0;
    // Runs after the doubles are installed and before start-up: a chance to swap an adapter.
    std::function<void()> BeforeStart;
};

struct RunResult {
    int Code = -1;
    std::string Screen; // the screen-dump text
    std::vector<std::uint8_t> CallerReceived;
    std::vector<std::uint8_t> LineCodes;
    std::vector<console::ToneEvent> Tones;
    std::vector<std::string> LogLines;
    std::chrono::microseconds Elapsed{0}; // on the virtual clock
    bool DtrDropped = false;

    // Row r of the final screen as text, trailing blanks removed.
    [[nodiscard]] std::string Row(int r) const;
    // The attribute of the cell at column c, row r, as hex.
    [[nodiscard]] std::string AttributeAt(int c, int r) const;
};

// The start-up order to the exit code, with the node dir as the working directory.
[[nodiscard]] RunResult RunWholeDoor(TempBbs& bbs, const DoorRun& run);

} // namespace support
