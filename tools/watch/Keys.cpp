/*
 * Translates what a browser page sends into the byte form a door's monitor reads. Typed text
 * passes through a decoder made fresh for each call, so nothing carries over between messages,
 * while button names are looked up in a fixed table.
 */
#include "tools/watch/Keys.h"

#include "base/ScanCodes.h"
#include "platform/KeyDecoder.h"
#include "platform/MonitorProtocol.h"

#include <array>
#include <cstdint>
#include <span>
#include <utility>

namespace tools {

MonitorKeys KeysFromBrowser(std::string_view typed) {
    platform::KeyDecoderState state;
    platform::MonitorKeyEncoder encoder;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(typed.data());
    platform::DecodeKeyBytes(state, std::span(bytes, typed.size()), encoder);
    // Must run before Bytes is moved out, as ending an open sequence can still add a key.
    platform::FlushKeyDecoder(state, encoder);
    return MonitorKeys{std::move(encoder.Bytes), encoder.Detach};
}

std::optional<std::string> HotKeyBytes(std::string_view name) {
    static constexpr std::array<std::pair<std::string_view, std::uint8_t>, 7> Keys = {{
        {"chat", base::ScanAltC},
        {"security", base::ScanAltS},
        {"time-up", base::ScanPgUp},
        {"time-down", base::ScanPgDn},
        {"hang-up", base::ScanAltH},
        {"lockout", base::ScanAltL},
        {"exit", base::ScanAltX},
    }};
    for (const auto& [key, scan] : Keys) {
        if (key == name) {
            // Built from a character list because the leading zero would end a C string; the
            // result is two bytes long.
            return std::string{'\0', static_cast<char>(scan)};
        }
    }
    return std::nullopt;
}

} // namespace tools
