#include "door/Input.h"

#include "base/ScanCodes.h"
#include "console/Console.h"
#include "door/HotKeys.h"
#include "door/Link.h"
#include "door/Output.h"
#include "door/Session.h"
#include "door/StatusLine.h"
#include "platform/Platform.h"

#include <algorithm>
#include <chrono>

namespace door {

namespace {

using platform::Host;

constexpr int StatusRedrawTicks = 181;

// A caller known to be gone ends the run at the wait, whatever part of the door is running.
void EndIfCallerGone() {
    if (Session.RemoteActive != 0 && Host.Link != nullptr && Host.Link->KnownLost()) {
        CarrierLost();
    }
}

void FlushBeforeWait() {
    SendPendingMove();
    platform::FlushOutputs();
    EndIfCallerGone();
}

[[nodiscard]] Deadline StatusDue() {
    const int left = StatusRedrawTicks - std::min<int>(Session.StatusTick, StatusRedrawTicks);
    return Session.StatusTickSince + PollTime() * left;
}

// The status line's count goes by the poll times that have passed, not by the polls.
void KeepStatusLine() {
    if (Session.StatusLineOn == 0) {
        return;
    }
    const Deadline now = Now();
    if (now < Session.StatusTickSince) {
        Session.StatusTickSince = now;
    }
    const auto poll = PollTime();
    const auto passed = (now - Session.StatusTickSince) / poll;
    if (passed > 0) {
        Session.StatusTick =
            static_cast<std::uint8_t>(std::min<long long>(Session.StatusTick + passed, 255));
        Session.StatusTickSince += poll * passed;
    }
    if (Session.StatusTick >= StatusRedrawTicks) {
        DrawStatusLine();
    }
}

} // namespace

Deadline Now() {
    return Host.Time != nullptr ? Host.Time->Now() : Deadline{0};
}

std::chrono::microseconds PollTime() {
    return std::max<std::chrono::microseconds>(Host.Options.DelayUnit,
                                               std::chrono::milliseconds(1));
}

void RestartStatusTick(std::uint8_t tick) {
    Session.StatusTick = tick;
    Session.StatusTickSince = Now();
}

bool KeyAvailable() {
    // A local key answers at once: the link (and its carrier) is asked only when none waits.
    const bool waiting = console::KeyWaiting() || RemoteKeyWaiting();
    // A key that waits is taken first (a Ctrl-Break among them acts where the cursor is, not
    // inside the status line); the line is redrawn at the next poll.
    if (!waiting) {
        KeepStatusLine();
    }
    return waiting;
}

bool KeyReceived() {
    return console::KeyQueued() || RemoteKeyReceived();
}

bool AwaitKey(Deadline until) {
    if (KeyAvailable()) {
        return true;
    }
    const Deadline now = Now();
    if (now >= until || Host.Time == nullptr) {
        return false;
    }
    Deadline due = until;
    if (Session.StatusLineOn != 0) {
        due = std::min(due, StatusDue());
    }
    if (Session.RemoteActive != 0 && Host.Link != nullptr) {
        due = std::min(due, Host.Link->IdleDeadline());
    }
    FlushBeforeWait();
    if (due == Forever) {
        Host.Time->WaitForInput(platform::NoTimeLimit);
    } else if (due > now) {
        Host.Time->WaitForInput(due - now);
    }
    // What woke the wait is served now, so that the caller's loop sees a sysop who left.
    console::PollFrontend();
    return false;
}

std::uint8_t GetKey() {
    // The caller's bytes first. Asked with no key waiting at all, it waits for the next one
    // through the poll, the status line and the carrier check included.
    for (;;) {
        if (Session.RemoteActive != 0 && RemoteKeyWaiting()) {
            Session.LastKeyLocal = 0;
            return FossilReceive();
        }
        if (console::KeyWaiting()) {
            break;
        }
        (void)AwaitKey(Forever);
    }
    Session.LastKeyLocal = 1;
    const std::uint8_t key = console::ReadKey();
    if (key != 0 || Session.HotKeysEnabled == 0) {
        return key;
    }
    const std::uint8_t scan = console::ReadKey();
    switch (scan) {
    case base::ScanUp: return 1;
    case base::ScanDown: return 2;
    case base::ScanLeft: return 3;
    case base::ScanRight: return 4;
    default:
        ActOnHotKey(scan);
        // After the action: the chat inside it reads keys of its own.
        Session.LastKeyLocal = 1;
        return 0;
    }
}

void SleepUntil(Deadline until) {
    // The sleep brings the sysop's view up to date itself.
    SendPendingMove();
    if (Host.Link != nullptr) {
        Host.Link->Flush();
    }
    EndIfCallerGone();
    const Deadline now = Now();
    if (until > now) {
        platform::Sleep(until - now);
        EndIfCallerGone();
    }
}

void AwaitSysopInput() {
    FlushBeforeWait();
    if (Host.Time == nullptr) {
        return;
    }
    Host.Time->WaitForInput(platform::NoTimeLimit);
    if (Session.RemoteActive != 0 && Host.Link != nullptr && !Host.Link->Status().Carrier) {
        CarrierLost();
    }
}

} // namespace door
