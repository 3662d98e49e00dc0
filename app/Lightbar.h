// The lightbar machinery every menu shares, the two actions menus share, and the two browsers.
#pragma once

#include "app/LightbarState.h"
#include "door/Input.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace app {

inline constexpr std::uint8_t KeyUp = 1;
inline constexpr std::uint8_t KeyDown = 2;
inline constexpr std::uint8_t KeyLeft = 3;
inline constexpr std::uint8_t KeyRight = 4;
inline constexpr std::uint8_t KeyEnter = 13;
inline constexpr std::uint8_t KeyEscape = 27;
inline constexpr std::uint8_t KeyNone = 255;

// Parks the cursor on a bottom row, then decodes one key into LastKey (KeyNone when none waits);
// only the rest of an escape or NUL sequence is waited for. With no key waiting it sleeps until
// input arrives or until (the menu's next frame), whichever is first, and finds KeyNone; bytes
// already received are decoded at once. Up and down move Selection by one without wrapping it,
// and keep the old value in PreviousSelection.
void ReadLightbarKey(door::Deadline until = door::Deadline{0});

// Selection back into 1 to count: 0 becomes count, anything above it 1.
void WrapSelection(std::uint8_t count);

// The label at the cursor, in the lightbar foreground when the background last set is the
// lightbar background, else in the normal one.
void DrawMenuItem(std::string_view label);

// The program's name and its farewell line on row 23, whatever the screen height.
void DrawBanner();

// Every byte XORed with the program's mask; applying it twice gives the text back.
[[nodiscard]] std::string UnscrambleText(std::string_view stored);

// Runs the action's command (its text without the first character, the link's number joined to
// it) through the shell with the caller's link handed over, then reads every setting again.
void RunCommand(std::string_view action);

// The screen (its 48-line variant on a tall screen when the control file allows it), which S or
// s stops, then the press-enter prompt.
void ShowEntryScreen(std::string_view name);

// The paged windows over the SUB= and BBS= entries; each returns on Escape with Selection as it
// was on entry.
void InfosBrowser();
void AdvertsBrowser();

} // namespace app
