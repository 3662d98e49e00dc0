#include "door/StatusLine.h"

#include "door/Session.h"

namespace door {

void EnableStatusLine() {
    Session.StatusLineOn = 1;
    Session.StatusTick = 180;
}

// Placeholder until the status line is drawn: keeps the tick's contract.
void DrawStatusLine() {
    Session.StatusTick = 0;
}

void EditSecurity() {}

void EditField(std::string&, std::uint8_t, const base::KeySet&) {}

} // namespace door
