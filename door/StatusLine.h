// The sysop's two-row status line at the bottom of the local screen.
#pragma once

#include "base/KeySet.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace door {

// Switches the status line on; the next key poll draws it.
void EnableStatusLine();

// Both rows, local only; the cursor, the main window and the recorded colours stay as they were.
void DrawStatusLine();

// A short word to the sysop on the status line's first row (control bytes drawn as glyphs), kept
// until the next regular redraw.
void ShowStatusNotice(std::string_view text);

// The Alt-S action: the caller's security level typed into the status line. When the sysop who
// began it leaves every frontend, the level stays as it was.
void EditSecurity();

// A one-line local input field at the cursor, ended by Enter; reads the local keyboard directly.
// When the sysop who began it leaves every frontend, it ends as on Enter with the text it began
// with.
void EditField(std::string& text, std::uint8_t width, const base::KeySet& allowed);

} // namespace door
