#include "platform/posix/Host.h"
#include "platform/Platform.h"
#include "tests/support/Spawn.h"
#include "tests/support/TempBbs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

namespace {

using namespace std::chrono_literals;

[[nodiscard]] long LinesIn(const std::string& text) {
    return std::count(text.begin(), text.end(), '\n');
}

// The log gathers the lines of a burst of work into one write, but none waits longer than the
// door's next wait, and none is lost at the end.
TEST(FileLog, LinesReachTheFileBeforeEveryWaitAndAtTheEnd) {
    support::TempBbs bbs;
    const std::string path = bbs.PathOf("door.log");
    std::string error;
    auto log = posix::OpenLogFile(path, error);
    ASSERT_TRUE(log) << error;
    platform::Host = platform::Platform{};
    platform::Host.Events = log.get();

    log->Write("start");
    log->Write("hot-key Alt-C");
    platform::Sleep(0us);
    std::string text = support::ReadTextFile(path);
    EXPECT_EQ(LinesIn(text), 2) << text;
    EXPECT_NE(text.find("] start\n"), std::string::npos) << text;
    EXPECT_NE(text.find("] hot-key Alt-C\n"), std::string::npos) << text;

    log->Write("exit code 0");
    platform::Host = platform::Platform{};
    log.reset();
    text = support::ReadTextFile(path);
    EXPECT_EQ(LinesIn(text), 3) << text;
    EXPECT_NE(text.find("] exit code 0\n"), std::string::npos) << text;
}

} // namespace
