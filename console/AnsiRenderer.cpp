#include "console/AnsiRenderer.h"

namespace console {

RendererState Renderer;

void InitRenderer() {
    Renderer = RendererState{};
}

} // namespace console
