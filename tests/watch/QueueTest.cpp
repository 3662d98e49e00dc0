// What waits to go to one browser, and what a browser that falls behind gets.
#include "tools/watch/Queue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

tools::Message Bytes(std::size_t n, char fill = 'x') {
    return tools::Message{true, std::make_shared<const std::string>(n, fill)};
}

// Writes everything that waits; the fills in the order they went, and whether the browser asked
// for the whole screens at the end.
std::string Drain(tools::WatchQueue& queue, bool& caughtUp) {
    std::string order;
    caughtUp = false;
    while (const tools::Message* next = queue.Next()) {
        order += next->Data->front();
        caughtUp = queue.Sent() || caughtUp;
    }
    return order;
}

TEST(WatchQueue, SendsInOrderOneAtATime) {
    tools::WatchQueue queue(100);
    EXPECT_FALSE(queue.Push(Bytes(10, 'a')));
    EXPECT_FALSE(queue.Push(Bytes(10, 'b')));
    const tools::Message* first = queue.Next();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->Data->front(), 'a');
    EXPECT_EQ(queue.Next(), nullptr) << "one write at a time";
    EXPECT_FALSE(queue.Sent());
    bool caughtUp = false;
    EXPECT_EQ(Drain(queue, caughtUp), "b");
    EXPECT_FALSE(caughtUp);
    EXPECT_EQ(queue.Queued(), 0U);
}

TEST(WatchQueue, ABrowserThatFallsBehindGetsNothingMoreUntilItCatchesUpThenTheWholeScreens) {
    tools::WatchQueue queue(100);
    EXPECT_FALSE(queue.Push(Bytes(40, 'a')));
    ASSERT_NE(queue.Next(), nullptr); // 'a' on its way
    EXPECT_FALSE(queue.Push(Bytes(40, 'b')));
    EXPECT_FALSE(queue.Push(Bytes(40, 'c'))); // past the limit: what waits is dropped, 'a' goes on
    EXPECT_TRUE(queue.Behind());
    EXPECT_EQ(queue.Queued(), 40U);
    EXPECT_FALSE(queue.Push(Bytes(1, 'd')));
    EXPECT_EQ(queue.Queued(), 40U) << "nothing more while behind";
    EXPECT_TRUE(queue.Sent()) << "'a' gone: caught up, wants every screen whole";
    EXPECT_FALSE(queue.Behind());

    // The whole screens may be more than the limit; live changes after them count again.
    EXPECT_FALSE(queue.Push(Bytes(150, 'W'), true));
    ASSERT_NE(queue.Next(), nullptr);
    EXPECT_FALSE(queue.Push(Bytes(10, 'e')));
    EXPECT_TRUE(queue.Behind());
    bool caughtUp = false;
    EXPECT_TRUE(queue.Sent());
    EXPECT_EQ(Drain(queue, caughtUp), "");
}

TEST(WatchQueue, FallingBehindWithNothingOnItsWayWantsTheWholeScreensAtOnce) {
    tools::WatchQueue queue(10);
    EXPECT_FALSE(queue.Push(Bytes(6, 'a')));
    // No write is on its way to end and say the browser caught up: it has, now.
    EXPECT_TRUE(queue.Push(Bytes(6, 'b')));
    EXPECT_FALSE(queue.Behind());
    EXPECT_EQ(queue.Queued(), 0U);
    EXPECT_FALSE(queue.Push(Bytes(3, 'W'), true));
    bool caughtUp = false;
    EXPECT_EQ(Drain(queue, caughtUp), "W");
    EXPECT_FALSE(caughtUp);
}

} // namespace
