/*
 * Checks that one frontend can stand in for several: a screen, a tone or a request for keys given
 * to it reaches the parts added to it, and their descriptors and sysop state are gathered into one
 * answer. Two recording parts stand for a terminal and a monitor.
 */
#include "platform/FanOutFrontend.h"

#include "tests/doubles/RecordingKeys.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// A frontend that notes the rows it was asked to draw and clears them, as real ones do.
class RowRecorder final : public platform::Frontend {
public:
    void Present(base::ScreenImage& screen) override {
        std::vector<int> rows;
        for (int r = 1; r <= screen.Rows; ++r) {
            if (screen.Dirty[static_cast<std::size_t>(r - 1)]) {
                rows.push_back(r);
            }
        }
        Drawn.push_back(rows);
        // Clearing the flags is what makes the test strict: if both parts were handed the same
        // flags in turn, the second would find no rows left.
        screen.Dirty.fill(false);
    }
    void CollectKeys(platform::KeySink& sink) override { sink.PushKey(Key); }
    void Tone(int hz) override { Tones.push_back(hz); }
    void Silence() override {}
    [[nodiscard]] int InputDescriptor() const override { return Descriptor; }
    [[nodiscard]] int TerminalDescriptor() const override { return Terminal; }
    [[nodiscard]] bool SysopPresent() const override { return Sysop; }

    std::vector<std::vector<int>> Drawn;
    std::vector<int> Tones;
    std::uint8_t Key = 0;
    int Descriptor = -1;
    int Terminal = -1;
    bool Sysop = false;
};

TEST(FanOutFrontend, EveryPartSeesTheChangedRowsKeysFromAll) {
    RowRecorder tty;
    RowRecorder monitor;
    tty.Key = 'a';
    tty.Descriptor = 5;
    monitor.Key = 'b';
    monitor.Descriptor = 9;
    platform::FanOutFrontend both;
    both.Add(tty);
    both.Add(monitor);

    base::ScreenImage screen;
    screen.MarkDirty(3);
    screen.MarkDirty(7);
    both.Present(screen);
    EXPECT_EQ(tty.Drawn.back(), (std::vector<int>{3, 7}));
    EXPECT_EQ(monitor.Drawn.back(), (std::vector<int>{3, 7}));
    // Nothing was marked since the last call, so an empty list shows that the caller's own flags
    // were cleared as well.
    both.Present(screen);
    EXPECT_TRUE(monitor.Drawn.back().empty());

    doubles::RecordingKeys keys;
    both.CollectKeys(keys);
    // The codes of a and b, in the order the parts were added.
    EXPECT_EQ(keys.Text, "97 98 ");
    both.Tone(1000);
    EXPECT_EQ(monitor.Tones, std::vector<int>{1000});

    std::array<int, 4> fds{};
    ASSERT_EQ(both.InputDescriptors(fds), 2U);
    EXPECT_EQ(fds[0], 5);
    EXPECT_EQ(fds[1], 9);
    std::array<int, 1> one{};
    EXPECT_EQ(both.InputDescriptors(one), 1U) << "never more than there is room for";

    EXPECT_FALSE(both.SysopPresent());
    // Set after Add, so the parts must be held by reference and asked anew at each call.
    monitor.Sysop = true;
    EXPECT_TRUE(both.SysopPresent()) << "a sysop at any part";
}

} // namespace
