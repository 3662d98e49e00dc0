// The sysop's two-row status line at the bottom of the local screen.
#pragma once

#include "base/KeySet.h"

#include <cstdint>
#include <string>

namespace door {

// Switches the status line on; the next key poll draws it.
void EnableStatusLine();

// Both rows, local only; the cursor, the main window and the recorded colours stay as they were.
void DrawStatusLine();

// The Alt-S action: the caller's security level typed into the status line.
void EditSecurity();

// A one-line local input field at the cursor, ended by Enter; reads the local keyboard directly.
void EditField(std::string& text, std::uint8_t width, const base::KeySet& allowed);

} // namespace door
