/*
 * Passes calls on to a list of frontends in the order they were added. Output goes to all of them,
 * while the terminal and sysop queries stop at the first part that answers. The list holds plain
 * pointers, so an added frontend must outlive its use here.
 */
#include "platform/FanOutFrontend.h"

namespace platform {

void FanOutFrontend::Add(Frontend& frontend) {
    parts.push_back(&frontend);
}

void FanOutFrontend::PresentTo(base::ScreenImage& screen,
                               void (Frontend::*present)(base::ScreenImage&)) {
    // A part may clear the flags as it draws, so they are restored before each call; otherwise
    // later parts would miss those rows.
    const auto dirty = screen.Dirty;
    for (Frontend* part : parts) {
        screen.Dirty = dirty;
        (part->*present)(screen);
    }
    screen.Dirty.fill(false);
}

void FanOutFrontend::Present(base::ScreenImage& screen) {
    PresentTo(screen, &Frontend::Present);
}

void FanOutFrontend::PresentNow(base::ScreenImage& screen) {
    PresentTo(screen, &Frontend::PresentNow);
}

void FanOutFrontend::CollectKeys(KeySink& sink) {
    for (Frontend* part : parts) {
        part->CollectKeys(sink);
    }
}

void FanOutFrontend::Tone(int hz) {
    for (Frontend* part : parts) {
        part->Tone(hz);
    }
}

void FanOutFrontend::Silence() {
    for (Frontend* part : parts) {
        part->Silence();
    }
}

int FanOutFrontend::TerminalDescriptor() const {
    for (const Frontend* part : parts) {
        if (part->TerminalDescriptor() >= 0) {
            return part->TerminalDescriptor();
        }
    }
    return -1;
}

bool FanOutFrontend::SysopPresent() const {
    for (const Frontend* part : parts) {
        if (part->SysopPresent()) {
            return true;
        }
    }
    return false;
}

void FanOutFrontend::Suspend() {
    for (Frontend* part : parts) {
        part->Suspend();
    }
}

void FanOutFrontend::Resume() {
    for (Frontend* part : parts) {
        part->Resume();
    }
}

std::size_t FanOutFrontend::InputDescriptors(std::span<int> out) const {
    std::size_t count = 0;
    for (const Frontend* part : parts) {
        // Each part writes behind the descriptors already stored: with room for 4 and 1 taken, the
        // next gets 3. A part returning more than its room would push the next subspan out of
        // range.
        count += part->InputDescriptors(out.subspan(count));
    }
    return count;
}

} // namespace platform
