// A key sink that writes down what it receives as the PC keyboard buffer would hold it.
#pragma once

#include "platform/Frontend.h"

#include <string>

namespace doubles {

// Keys as text: "97" for a key, "0 45" for an extended key, "break" for Ctrl-Break, each
// followed by a blank.
class RecordingKeys final : public platform::KeySink {
public:
    void PushKey(std::uint8_t code) override { Text += std::to_string(code) + " "; }
    void PushExtended(std::uint8_t scan) override { Text += "0 " + std::to_string(scan) + " "; }
    void PushCtrlBreak() override { Text += "break "; }

    std::string Text;
};

} // namespace doubles
