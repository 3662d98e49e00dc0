// The door from start-up to its exit code inside this process, as a fresh process would run it,
// over seams its caller owns: the tests' whole runs and the whole-run fuzz target share it.
#pragma once

#include "platform/Platform.h"

#include <functional>

namespace support {

// What the run reaches the world through; each one outlives the run.
struct DoorSeams {
    platform::Clock* Time = nullptr;
    platform::FileView* Files = nullptr;
    platform::ProcessRunner* Processes = nullptr;
    platform::LinkDriver* Link = nullptr;
    platform::Frontend* Local = nullptr;
    platform::Log* Events = nullptr;
};

// Resets every subsystem's state and the platform record, as a fresh process has it.
void ResetEverything();

// Every state reset, the seams and the command line installed, beforeStart (when given) called
// last, then the door run to its exit code; the platform record is empty again afterwards.
[[nodiscard]] int RunDoorInProcess(const DoorSeams& seams, const platform::EnvironmentBlock& env,
                                   const platform::ParsedCommandLine& parsed,
                                   const std::function<void()>& beforeStart = {});

} // namespace support
