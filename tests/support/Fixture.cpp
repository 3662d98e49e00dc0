/*
 * Resets the global state around each test and points platform::Host at the fixture's own doubles,
 * with the console started last, once the host is filled in.
 */
#include "tests/support/Fixture.h"

#include "console/Console.h"

namespace support {

void DoorTest::SetUp() {
    ResetEverything();
    Files =
        std::make_unique<posix::PosixFileView>(Bbs.Dir(), std::vector<platform::DriveMapping>{});
    platform::Host.Time = &Clock;
    // Files keeps the ownership; Host is only given the address.
    platform::Host.Files = Files.get();
    platform::Host.Link = &Link;
    platform::Host.Local = &Local;
    console::InitConsole();
}

void DoorTest::TearDown() {
    ResetEverything();
}

void DoorTest::SetEnvironment(std::vector<std::string> entries) {
    platform::Host.Environment.Entries = std::move(entries);
}

void DoorTest::SetArguments(std::vector<std::string> args) {
    platform::Host.Arguments = std::move(args);
}

} // namespace support
