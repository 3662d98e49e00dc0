// Several frontends as one: the local terminal and a sysop monitor see the same screen.
#pragma once

#include "platform/Frontend.h"

#include <vector>

namespace platform {

class FanOutFrontend final : public Frontend {
public:
    // A frontend added later draws the whole screen on its first Present, as any new one does.
    void Add(Frontend& frontend);
    [[nodiscard]] bool Empty() const { return parts.empty(); }

    // Each part sees the rows that changed since the last Present, whoever cleared them first.
    void Present(base::ScreenImage& screen) override;
    void PresentNow(base::ScreenImage& screen) override;
    void CollectKeys(KeySink& sink) override;
    void Tone(int hz) override;
    void Silence() override;
    // The first part with a terminal of its own; a monitor has none.
    [[nodiscard]] int TerminalDescriptor() const override;
    // While any part has a sysop at it.
    [[nodiscard]] bool SysopPresent() const override;
    void Suspend() override;
    void Resume() override;
    [[nodiscard]] std::size_t InputDescriptors(std::span<int> out) const override;

private:
    void PresentTo(base::ScreenImage& screen, void (Frontend::*present)(base::ScreenImage&));

    std::vector<Frontend*> parts;
};

} // namespace platform
