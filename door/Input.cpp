#include "door/Input.h"

#include "base/ScanCodes.h"
#include "console/Console.h"
#include "door/HotKeys.h"
#include "door/Link.h"
#include "door/Session.h"
#include "door/StatusLine.h"
#include "platform/Platform.h"

#include <algorithm>
#include <chrono>

namespace door {

bool KeyAvailable() {
    // A local key answers at once: the link (and its carrier) is asked only when none waits.
    const bool waiting = console::KeyWaiting() || RemoteKeyWaiting();
    const auto unit = platform::Host.Options.DelayUnit;
    if (Session.StatusLineOn != 0) {
        ++Session.StatusTick;
        RetraceDelay(1);
        if (Session.StatusTick > 180) {
            Session.StatusTick = 0;
            DrawStatusLine();
        }
    }
    if (!waiting && (Session.StatusLineOn == 0 || unit.count() == 0)) {
        // Polling is not paced here (or a delay unit of 0 paces nothing), but every caller polls
        // in a loop: an idle one waits about a delay unit for the caller or the sysop instead of
        // spinning.
        platform::WaitForInput(
            std::max<std::chrono::microseconds>(unit, std::chrono::milliseconds(1)));
    }
    return waiting;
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
        (void)KeyAvailable();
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

} // namespace door
