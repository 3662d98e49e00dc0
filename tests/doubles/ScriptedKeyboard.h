// A local keyboard that types a script, and a frontend that records what the sysop would see.
#pragma once

#include "platform/Frontend.h"

#include <cstdint>
#include <deque>
#include <vector>

namespace doubles {

struct ScriptedKey {
    enum class Kind { Key, Extended, CtrlBreak };
    Kind Type = Kind::Key;
    std::uint8_t Code = 0;
    // Delivered at this CollectKeys call (from 1) or later.
    int AtPoll = 0;
};

[[nodiscard]] inline ScriptedKey Key(std::uint8_t code, int atPoll = 0) {
    return {ScriptedKey::Kind::Key, code, atPoll};
}
[[nodiscard]] inline ScriptedKey ExtendedKey(std::uint8_t scan, int atPoll = 0) {
    return {ScriptedKey::Kind::Extended, scan, atPoll};
}
[[nodiscard]] inline ScriptedKey CtrlBreak(int atPoll = 0) {
    return {ScriptedKey::Kind::CtrlBreak, 0, atPoll};
}

class ScriptedKeyboard final : public platform::Frontend {
public:
    explicit ScriptedKeyboard(std::vector<ScriptedKey> script = {});

    void Present(base::ScreenImage& screen) override;
    // One key a call; a run that keeps polling long after the script ran out fails the test
    // instead of hanging it.
    void CollectKeys(platform::KeySink& sink) override;
    void Tone(int hz) override { Tones.push_back(hz); }
    void Silence() override { Tones.push_back(0); }
    // A sysop at the keyboard when SysopAtKeyboard is set, until the SysopLeavesAtPoll-th
    // CollectKeys call (from 1; 0 never).
    [[nodiscard]] bool SysopPresent() const override {
        return SysopAtKeyboard && (SysopLeavesAtPoll == 0 || Polls < SysopLeavesAtPoll);
    }

    bool SysopAtKeyboard = false;
    int SysopLeavesAtPoll = 0;

    int Polls = 0;
    int Presents = 0;
    std::vector<int> Tones;

private:
    std::deque<ScriptedKey> script;
    int idlePolls = 0;
};

} // namespace doubles
