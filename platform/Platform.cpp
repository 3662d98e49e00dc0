#include "platform/Platform.h"

#include <utility>

namespace platform {

Platform Host;

void FlushOutputs() {
    if (Host.Link != nullptr) {
        Host.Link->Flush();
    }
    if (Host.Local != nullptr && Host.Screen != nullptr) {
        Host.Local->Present(*Host.Screen);
    }
    if (Host.Events != nullptr) {
        Host.Events->Flush();
    }
}

void Sleep(std::chrono::microseconds duration) {
    FlushOutputs();
    if (Host.Time != nullptr && duration.count() > 0) {
        Host.Time->Sleep(duration);
    }
}

void NoteCallerKnown(bool callerOnLine) {
    if (Host.CallerKnown) {
        const auto hook = std::move(Host.CallerKnown);
        Host.CallerKnown = nullptr;
        hook(callerOnLine);
    }
}

void WaitForInput(std::chrono::microseconds limit) {
    FlushOutputs();
    if (Host.Time != nullptr && limit.count() > 0) {
        Host.Time->WaitForInput(limit);
    }
}

} // namespace platform
