// The sysop's side of the local console: shows the screen model and feeds the keyboard queue.
#pragma once

#include "base/ScreenImage.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace platform {

// Where frontends deliver what the sysop types, as the PC keyboard delivers it.
class KeySink {
public:
    virtual ~KeySink() = default;
    virtual void PushKey(std::uint8_t code) = 0;      // an ordinary key, 1-255
    virtual void PushExtended(std::uint8_t scan) = 0; // reads as 0, then the scan code
    virtual void PushCtrlBreak() = 0;
};

class Frontend {
public:
    virtual ~Frontend() = default;
    // Brings the sysop's view up to date with the model (rows marked dirty, the cursor). Called
    // at every look for keys; a frontend may gather what changes into frames of its own pace.
    virtual void Present(base::ScreenImage& screen) = 0;
    // The same before the door waits: nothing may be held back for a later frame.
    virtual void PresentNow(base::ScreenImage& screen) { Present(screen); }
    // Moves keys typed since the last call into the sink; never waits.
    virtual void CollectKeys(KeySink& sink) = 0;
    virtual void Tone(int hz) = 0;
    virtual void Silence() = 0;
    // The sysop's own terminal, where a child program such as the sysop shell runs with it as
    // its standard streams; -1 when the sysop has none (headless, or watching through a socket).
    [[nodiscard]] virtual int TerminalDescriptor() const { return -1; }
    // Steps aside while a child program uses the terminal, and comes back with a full repaint.
    virtual void Suspend() {}
    virtual void Resume() {}
    // True while a sysop is there to type: a local terminal that has not hung up, or an attached
    // monitor. Headless frontends answer false.
    [[nodiscard]] virtual bool SysopPresent() const { return false; }
    // The descriptor the clock may wait on for typed keys, or -1.
    [[nodiscard]] virtual int InputDescriptor() const { return -1; }
    // Every descriptor the clock may wait on (keys, a monitor attaching), at most out.size() of
    // them; returns how many it wrote.
    [[nodiscard]] virtual std::size_t InputDescriptors(std::span<int> out) const {
        const int fd = InputDescriptor();
        if (fd < 0 || out.empty()) {
            return 0;
        }
        out[0] = fd;
        return 1;
    }
};

// Headless: the model still exists and is dumped at the end when asked.
class NoFrontend final : public Frontend {
public:
    void Present(base::ScreenImage&) override {}
    void CollectKeys(KeySink&) override {}
    void Tone(int) override {}
    void Silence() override {}
};

} // namespace platform
