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

// While caller bytes already read are worked through, the sysop's frontends are asked for keys
// once this many of them have been taken (and each time before more is read): asking costs
// system calls, and a caller who floods the line is then read at the speed of memory.
constexpr std::uint16_t FrontendsEvery = 1024;

// About a frame of the sysop's view: how long a wait for the line's room goes before the view is
// brought up to date whatever its pace.
constexpr std::chrono::milliseconds FrameTime{20};

// Caller keys taken before a local key that waits: one slice of a flood.
constexpr std::uint16_t CallerKeysAhead = 4096;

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

namespace {

// A local key waits: the frontends are asked before more is read from the caller, and after
// every FrontendsEvery caller keys while the bytes read already are taken.
[[nodiscard]] bool LocalKeyWaiting() {
    if (console::KeyQueued()) {
        return true;
    }
    if (RemoteKeyReceived() && ++Session.KeysSinceFrontends < FrontendsEvery) {
        return false;
    }
    Session.KeysSinceFrontends = 0;
    return console::KeyWaiting();
}

// A hot-key that ends the run, anywhere in the keyboard queue: the scan code after a 0, for a
// wait on the caller's line to act on. Alt-L only with a caller to lock out; none while the chat
// reads the sysop's extended keys itself.
[[nodiscard]] std::uint8_t QueuedEndingKey(int& position) {
    const console::KeyQueue& q = console::Screen.Keys;
    if (Session.HotKeysEnabled == 0) {
        return 0;
    }
    const bool haveCaller = !Get(Session.User, UserField::Name).empty();
    for (int i = 0; i + 1 < q.Count; ++i) {
        const auto at = [&](int k) { return q.Bytes[static_cast<std::uint8_t>(q.Head + k)]; };
        if (at(i) != 0) {
            continue;
        }
        const std::uint8_t scan = at(++i);
        if (scan == base::ScanAltH || scan == base::ScanAltX ||
            (scan == base::ScanAltL && haveCaller)) {
            position = i;
            return scan;
        }
    }
    return 0;
}

// The run ends with the key: what was typed before it goes with the run.
void ActOnQueuedEndingKey() {
    int position = 0;
    const std::uint8_t scan = QueuedEndingKey(position);
    if (scan == 0) {
        return;
    }
    for (int i = 0; i <= position; ++i) {
        (void)console::ReadKey();
    }
    Session.LastKeyLocal = 1;
    ActOnHotKey(scan);
}

} // namespace

bool AwaitOutputRoom(std::size_t limit, bool keysEnd) {
    auto* link = Host.Link;
    if (link == nullptr || Session.RemoteActive == 0) {
        return true;
    }
    bool waited = false;
    for (;;) {
        if (link->Unsent() <= limit) {
            return true;
        }
        // Before any system call: a caller who sends without reading has each key looked at.
        if (keysEnd && KeyReceived()) {
            return false;
        }
        link->Flush();
        EndIfCallerGone();
        if (link->Unsent() <= limit) {
            return true;
        }
        ActOnQueuedEndingKey();
        if (Host.Time == nullptr) {
            return true;
        }
        // A caller who takes a screen as fast as it comes makes many short waits: the sysop's
        // view keeps its own pace of frames then, and is brought up to date at once only when a
        // wait has gone on for a frame's time.
        const Deadline now = Now();
        Deadline due = link->IdleDeadline();
        if (Host.Local != nullptr && Host.Screen != nullptr) {
            if (waited) {
                Host.Local->PresentNow(*Host.Screen);
            } else {
                Host.Local->Present(*Host.Screen);
                due = std::min(due, now + FrameTime);
            }
        }
        waited = true;
        Host.Time->WaitForInput(due == Forever ? platform::NoTimeLimit
                                               : std::max(due - now, Deadline{0}));
        // What woke the wait is taken: the sysop's keys into the queue, the caller's bytes read
        // ahead (so that a caller who sends does not wake every wait), the limits checked.
        console::PollFrontend();
        if (!link->Status().Carrier) {
            CarrierLost();
        }
    }
}

bool KeyAvailable() {
    // A local key answers at once: the link (and its carrier) is asked only when none waits.
    const bool waiting = LocalKeyWaiting() || RemoteKeyWaiting();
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
    // The caller's bytes first, but no more than a slice of them while a local key waits, so that
    // a caller who floods the line cannot hold the sysop's keys off. Asked with no key waiting at
    // all, it waits for the next one through the poll, the status line and the carrier check
    // included.
    for (;;) {
        const bool localWaits = console::KeyQueued();
        if (Session.RemoteActive != 0 &&
            (!localWaits || Session.CallerKeysAhead < CallerKeysAhead) && RemoteKeyWaiting()) {
            Session.CallerKeysAhead = localWaits ? Session.CallerKeysAhead + 1 : 0;
            Session.LastKeyLocal = 0;
            return FossilReceive();
        }
        if (console::KeyWaiting()) {
            break;
        }
        (void)AwaitKey(Forever);
    }
    Session.CallerKeysAhead = 0;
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
