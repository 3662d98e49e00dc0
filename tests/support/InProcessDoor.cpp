/*
 * Runs the door inside the calling process by way of the global platform record: state is reset,
 * the caller's seams and settings are put in the record, and app::RunDoor takes everything from
 * there.
 */
#include "tests/support/InProcessDoor.h"

#include "app/StartUp.h"

namespace support {

void ResetEverything() {
    app::ResetAllState();
    platform::Host = platform::Platform{};
}

int RunDoorInProcess(const DoorSeams& seams, const platform::EnvironmentBlock& env,
                     const platform::ParsedCommandLine& parsed,
                     const std::function<void()>& beforeStart) {
    ResetEverything();
    platform::Host.Time = seams.Time;
    platform::Host.Files = seams.Files;
    platform::Host.Processes = seams.Processes;
    platform::Host.Link = seams.Link;
    platform::Host.Local = seams.Local;
    platform::Host.Events = seams.Events;
    platform::Host.Environment = env;
    platform::Host.Arguments = parsed.DoorArguments;
    platform::Host.Options = parsed.Options;
    if (beforeStart) {
        beforeStart();
    }
    const int code = app::RunDoor();
    // Lets go of the pointers to the seams, which the caller may destroy once this returns.
    platform::Host = platform::Platform{};
    return code;
}

} // namespace support
