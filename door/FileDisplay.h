// Screen files shown to the caller in the variant their terminal takes, and locally to the sysop.
#pragma once

#include "base/BoundedString.h"
#include "base/KeySet.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace door {

// The names ShowFile tries for the named screen, in its order for the caller's terminal: the
// first one that opens is shown.
[[nodiscard]] std::vector<base::Text> ScreenVariants(std::string_view name);

// Shows the variant of the named file for the caller's terminal (and a local variant for the
// sysop). lastKey is written only when a stop key ends the display.
void ShowFile(std::string_view name, const base::KeySet& stopKeys, const base::KeySet& pauseKeys,
              std::uint8_t& lastKey);

// The key check after each piece of a screen: true when a stop key (a-z taken as A-Z) was
// pressed, which is then handed back in lastKey. A pause key waits for one more key; any other
// key is dropped. With no stop keys the keyboard and the caller are not looked at.
[[nodiscard]] bool CheckStopKey(const base::KeySet& stopKeys, const base::KeySet& pauseKeys,
                                std::uint8_t& lastKey);

} // namespace door
