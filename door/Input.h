// Every wait for a key: the one poll over the local keyboard and the caller's link, and the
// sysop's hot-keys it lets act wherever the door waits.
#pragma once

#include <cstdint>

namespace door {

// True when a key waits, local keyboard first; asks the link only when no local key waits (and
// ends the run with exit code 6 when the carrier is gone). While the status line is on, each
// call also waits one delay unit and redraws the status line every 181st poll.
[[nodiscard]] bool KeyAvailable();

// One key, the caller's bytes first: a caller's byte as received; a local key as its code, the
// local arrows as 1-4, any other local extended key as 0 after its hot-key acted (or, with
// HotKeysEnabled off, 0 with its scan code left for the next local read). Sets LastKeyLocal.
// Called only after KeyAvailable said true.
[[nodiscard]] std::uint8_t GetKey();

} // namespace door
