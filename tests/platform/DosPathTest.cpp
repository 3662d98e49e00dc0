#include "platform/DosPath.h"

#include <gtest/gtest.h>

TEST(DosPath, Placeholder) {
    EXPECT_TRUE(platform::MatchesDosPattern("LOCKOUT.A01", "lockout.a??"));
}
