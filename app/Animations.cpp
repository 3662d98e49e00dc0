#include "app/Animations.h"

#include "door/Input.h"

namespace app {

// Placeholder until the animations are built: waits for Enter only.
void PressEnterPrompt() {
    for (;;) {
        if (door::KeyAvailable() && door::GetKey() == 13) {
            return;
        }
    }
}

void LogoutAnimation() {}

} // namespace app
