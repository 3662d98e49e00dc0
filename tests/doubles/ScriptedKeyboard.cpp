/*
 * Plays queued keys into the sink in script order, at most one a poll; a key not yet due holds
 * back those behind it.
 */
#include "tests/doubles/ScriptedKeyboard.h"

#include <stdexcept>

namespace doubles {

ScriptedKeyboard::ScriptedKeyboard(std::vector<ScriptedKey> keys)
    : script(keys.begin(), keys.end()) {}

void ScriptedKeyboard::Present(base::ScreenImage& screen) {
    ++Presents;
    screen.Dirty = {}; // one store of the whole array: this runs at every poll of every wait
}

void ScriptedKeyboard::CollectKeys(platform::KeySink& sink) {
    ++Polls;
    // Polls is already raised here, so AtPoll 3 waits through calls 1 and 2 and goes out on call
    // 3.
    if (script.empty() || script.front().AtPoll > Polls) {
        // Counts only polls made with the script empty; the 2000001st throws.
        if (script.empty() && ++idlePolls > 2000000) {
            throw std::runtime_error("the door is still waiting after the keyboard script ended");
        }
        return;
    }
    // A copy, because pop_front destroys the queue's entry.
    const ScriptedKey k = script.front();
    script.pop_front();
    switch (k.Type) {
    case ScriptedKey::Kind::Key: sink.PushKey(k.Code); break;
    case ScriptedKey::Kind::Extended: sink.PushExtended(k.Code); break;
    case ScriptedKey::Kind::CtrlBreak: sink.PushCtrlBreak(); break;
    }
}

} // namespace doubles
