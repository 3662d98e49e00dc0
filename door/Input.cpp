#include "door/Input.h"

#include "console/Console.h"
#include "door/HotKeys.h"
#include "door/Link.h"
#include "door/Session.h"
#include "door/StatusLine.h"

namespace door {

namespace {

constexpr std::uint8_t ScanUp = 72;
constexpr std::uint8_t ScanDown = 80;
constexpr std::uint8_t ScanLeft = 75;
constexpr std::uint8_t ScanRight = 77;

} // namespace

bool KeyAvailable() {
    // A local key answers at once: the link (and its carrier) is asked only when none waits.
    const bool waiting = console::KeyWaiting() || RemoteKeyWaiting();
    if (Session.StatusLineOn != 0) {
        ++Session.StatusTick;
        RetraceDelay(1);
        if (Session.StatusTick > 180) {
            Session.StatusTick = 0;
            DrawStatusLine();
        }
    }
    return waiting;
}

std::uint8_t GetKey() {
    if (Session.RemoteActive != 0 && RemoteKeyWaiting()) {
        Session.LastKeyLocal = 0;
        return FossilReceive();
    }
    Session.LastKeyLocal = 1;
    const std::uint8_t key = console::ReadKey();
    if (key != 0 || Session.HotKeysEnabled == 0) {
        return key;
    }
    const std::uint8_t scan = console::ReadKey();
    switch (scan) {
    case ScanUp: return 1;
    case ScanDown: return 2;
    case ScanLeft: return 3;
    case ScanRight: return 4;
    default: ActOnHotKey(scan); return 0;
    }
}

} // namespace door
