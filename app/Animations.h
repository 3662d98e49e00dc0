// The press-enter prompt and the switch-off effect, drawn for the caller and locally.
#pragma once

namespace app {

// Animates until the caller or the sysop presses Enter; every other key is read and dropped, and
// the sysop's hot-keys act as in every wait.
void PressEnterPrompt();

// The prompt in one of its four styles (1-4); PressEnterPrompt draws the style at random.
void PlayPressEnterPrompt(int style);

// One of the four styles, equally likely, from a generator seeded from the clock.
[[nodiscard]] int PickPromptStyle();

// Runs to its end without reading keys.
void LogoutAnimation();

} // namespace app
