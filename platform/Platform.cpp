#include "platform/Platform.h"

#include <utility>

namespace platform {

Platform Host;

void LogEvent(std::string_view line) {
    if (Host.Events != nullptr) {
        Host.Events->Write(line);
    }
}

void FlushOutputs() {
    if (Host.Link != nullptr) {
        Host.Link->Flush();
    }
    if (Host.Local != nullptr && Host.Screen != nullptr) {
        Host.Local->PresentNow(*Host.Screen);
    }
    if (Host.Events != nullptr) {
        Host.Events->Flush();
    }
}

void ServeFrontends(KeySink* keys) {
    if (Host.Local == nullptr) {
        return;
    }
    if (keys != nullptr) {
        Host.Local->CollectKeys(*keys);
    }
    if (Host.Screen != nullptr) {
        Host.Local->PresentNow(*Host.Screen);
    }
    // What serving logged (a monitor attached or refused) is in the file before the wait goes on.
    if (Host.Events != nullptr) {
        Host.Events->Flush();
    }
}

void Sleep(std::chrono::microseconds duration) {
    FlushOutputs();
    if (Host.Time == nullptr || duration.count() <= 0) {
        return;
    }
    const auto deadline = Host.Time->Now() + duration;
    for (auto left = duration; left.count() > 0; left = deadline - Host.Time->Now()) {
        switch (Host.Time->Sleep(left)) {
        case WaitEnd::Time: return;
        case WaitEnd::Hangup: return; // the carrier check after the wait ends the run
        case WaitEnd::Sysop: ServeFrontends(Host.Keys); break;
        case WaitEnd::Caller:
            // The line's room is used, what came is read ahead for the next key poll; a caller
            // gone ends the delay for the carrier check after it.
            if (Host.Link != nullptr) {
                Host.Link->Flush();
                if (!Host.Link->Status().Carrier) {
                    return;
                }
            }
            break;
        }
    }
}

void NoteCallerKnown(bool callerOnLine) {
    Host.CallerOnLine = callerOnLine;
    if (Host.CallerKnown) {
        const auto hook = std::move(Host.CallerKnown);
        Host.CallerKnown = nullptr;
        hook(callerOnLine);
    }
}

void NoteFailure(int code, std::string_view message) {
    Host.FailureCode = code;
    Host.FailureMessage = message;
}

void WaitForInput(std::chrono::microseconds limit) {
    FlushOutputs();
    if (Host.Time != nullptr && limit.count() > 0) {
        Host.Time->WaitForInput(limit);
    }
}

} // namespace platform
