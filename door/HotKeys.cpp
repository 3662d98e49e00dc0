#include "door/HotKeys.h"

#include "platform/ProgramExit.h"

namespace door {

// Placeholders until the hot-key table is built.
void ActOnHotKey(std::uint8_t) {}

void LockOutCaller() {
    platform::EndProgram(5);
}

void ShowTextFile(std::string_view) {}

void BeepCaller() {}

} // namespace door
