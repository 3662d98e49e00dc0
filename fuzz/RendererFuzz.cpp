// The local ANSI renderer on arbitrary bytes, split at arbitrary points: the cursor stays inside
// the window and the screen is the same however the bytes arrive.
#include "console/AnsiRenderer.h"
#include "console/Console.h"
#include "platform/Clock.h"
#include "platform/Platform.h"
#include "platform/ProgramExit.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

platform::VirtualClock Clock;

base::ScreenImage RenderAll(std::string_view text, std::size_t piece) {
    console::InitConsole();
    console::InitRenderer();
    // The status rows stay out of the window, as the door keeps them.
    console::SetWindow(1, 1, 80, 23);
    for (std::size_t i = 0; i < text.size(); i += piece) {
        console::Render(text.substr(i, piece));
        const auto& image = console::Screen.Image;
        const auto& w = console::Screen.Win;
        if (image.CursorColumn < w.Left || image.CursorColumn > w.Right ||
            image.CursorRow < w.Top || image.CursorRow > w.Bottom) {
            std::abort();
        }
    }
    return console::Screen.Image;
}

bool SameCells(const base::ScreenImage& a, const base::ScreenImage& b) {
    if (a.Rows != b.Rows || a.Columns != b.Columns || a.CursorColumn != b.CursorColumn ||
        a.CursorRow != b.CursorRow) {
        return false;
    }
    for (int r = 1; r <= a.Rows; ++r) {
        for (int c = 0; c < a.Columns; ++c) {
            if (!(a.Row(r)[static_cast<std::size_t>(c)] == b.Row(r)[static_cast<std::size_t>(c)])) {
                return false;
            }
        }
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    platform::Host = platform::Platform{};
    platform::Host.Time = &Clock;
    if (size == 0) {
        return 0;
    }
    const std::size_t piece = 1 + data[0] % 7;
    const std::string_view text(static_cast<const char*>(static_cast<const void*>(data + 1)),
                                size - 1);
    const base::ScreenImage whole = RenderAll(text, text.size() + 1);
    const base::ScreenImage split = RenderAll(text, piece);
    if (!SameCells(whole, split)) {
        std::abort();
    }
    return 0;
}
