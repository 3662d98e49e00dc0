// The press-enter prompt and the switch-off effect, drawn for the caller and locally.
#pragma once

namespace app {

// Animates until the caller or the sysop presses Enter; every other key is read and dropped, and
// the sysop's hot-keys act as in every wait.
void PressEnterPrompt();

// Runs to its end without reading keys.
void LogoutAnimation();

} // namespace app
