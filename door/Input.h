// Every wait of the door: the key poll, the one sleep that all waits share (for a key, for a
// delay, for the sysop's own keys), and the sysop's hot-keys it lets act wherever the door waits.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace door {

// A time on the platform clock.
using Deadline = std::chrono::microseconds;
inline constexpr Deadline Forever = Deadline::max();

[[nodiscard]] Deadline Now();
// What one key poll counts for in the door's timings (the status line's pace, the wait for the
// rest of an escape sequence): a delay unit, and never less than a millisecond.
[[nodiscard]] std::chrono::microseconds PollTime();

// True when a key waits, local keyboard first; asks the link only when no local key waits (and
// ends the run with exit code 6 when the carrier is gone). Never waits: while the status line is
// on, it is redrawn once StatusTick, which counts poll times, has passed 180.
[[nodiscard]] bool KeyAvailable();

// True when a key has been received already, locally or from the caller, found without asking
// the link or the frontends: cheap enough to look at after every piece of a screen.
[[nodiscard]] bool KeyReceived();

// KeyAvailable; when no key waits and the deadline has not come, it first sleeps until input
// arrives (from the caller or a sysop's frontend), a hang-up, the status line's next redraw, the
// idle limit or the deadline, whichever comes first, and answers false for the caller to poll
// again. Output is flushed and the caller's cursor parked before the sleep.
[[nodiscard]] bool AwaitKey(Deadline until);

// One key, the caller's bytes first: a caller's byte as received; a local key as its code, the
// local arrows as 1-4, any other local extended key as 0 after its hot-key acted (or, with
// HotKeysEnabled off, 0 with its scan code left for the next local read). Sets LastKeyLocal.
// Called only after KeyAvailable said true; otherwise it waits for the next key.
[[nodiscard]] std::uint8_t GetKey();

// The door's delay: sleeps until the deadline, serving the sysop's frontends meanwhile. A caller
// known to be gone (a failed write, the end of the input, a hang-up signal) ends the run as a
// lost carrier, before the sleep and at once during it.
void SleepUntil(Deadline until);

// For an editor on the sysop's side: sleeps until a local key or anything else arrives; the
// caller's bytes are read ahead and left for later key polls, a lost caller ends the run.
void AwaitSysopInput();

// Waits while the link holds more than limit bytes that the line has not taken: the sysop's
// frontends are served all the while, a hot-key that ends the run (Alt-H, Alt-X, Alt-L) acts at
// once, and a caller gone ends the run, the caller who takes no bytes for the stall limit among
// them. With keysEnd, a key already received ends the wait first, for the waiter to look at:
// false then, true once the line has taken enough.
[[nodiscard]] bool AwaitOutputRoom(std::size_t limit, bool keysEnd);

// StatusTick is set to tick and counts poll times from now.
void RestartStatusTick(std::uint8_t tick);

} // namespace door
