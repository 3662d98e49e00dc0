#include "door/StatusLine.h"

#include "door/Session.h"

namespace door {

void EnableStatusLine() {
    Session.StatusLineOn = 1;
    Session.StatusTick = 180;
}

} // namespace door
