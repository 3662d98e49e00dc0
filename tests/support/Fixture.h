// The fixture every unit test starts from: all state reset, fresh doubles installed.
#pragma once

#include "platform/Clock.h"
#include "platform/Platform.h"
#include "platform/posix/PosixFileView.h"
#include "tests/doubles/LoopbackLink.h"
#include "tests/doubles/ScriptedKeyboard.h"
#include "tests/support/TempBbs.h"
#include "tests/support/WholeRun.h"

#include <gtest/gtest.h>

#include <memory>

namespace support {

class DoorTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // "NAME=value" entries, in order, as the door's environment block.
    void SetEnvironment(std::vector<std::string> entries);
    void SetArguments(std::vector<std::string> args);

    TempBbs Bbs;
    platform::VirtualClock Clock;
    doubles::LoopbackLink Link;
    doubles::ScriptedKeyboard Local;
    std::unique_ptr<posix::PosixFileView> Files;
};

} // namespace support
