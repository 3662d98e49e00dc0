// The lightbar list of the MAIN= entries that an ANSI or AVATAR caller gets on logging off.
#pragma once

#include <string>
#include <string_view>

namespace app {

// Never returns: the caller leaves through an entry that names a host menu (exit code 0), or
// the door kernel ends the run while it waits for a key.
[[noreturn]] void MainMenu();

// The host menu an action names: from character `from` (counted from 1) up to the character
// before the first ".MNU"; empty when there is no ".MNU" or it starts before that character.
[[nodiscard]] std::string MenuNameFrom(std::string_view action, std::size_t from);

} // namespace app
