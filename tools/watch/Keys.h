// What the browser page sends for a node becomes keys for its door: the bytes a terminal sends
// for each key, through the door's own key decoder, into the monitor's PC codes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tools {

struct MonitorKeys {
    std::string Bytes;  // the monitor's wire form: a byte a key, 0 and a scan code an extended key
    bool LetGo = false; // Ctrl-] was typed: the page lets go of the node, as `trevolan --monitor`
};

// One message of typed bytes (a key, or a paste) as the door's monitor wants it, decoded as
// `trevolan --monitor` decodes its terminal. A terminal's page sends a key's sequence whole, so a
// sequence left open at the end of a message was a key of its own (a lone ESC is Escape).
[[nodiscard]] MonitorKeys KeysFromBrowser(std::string_view typed);

// The sysop's hot-keys, as the page's buttons name them: "chat", "security", "time-up",
// "time-down", "hang-up", "lockout", "exit". Nothing for any other name.
[[nodiscard]] std::optional<std::string> HotKeyBytes(std::string_view name);

} // namespace tools
