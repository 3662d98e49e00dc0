// Host files from named fields, and back: the sysop's host-file tool and the tests' fixtures.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tools {

enum class HostFileKind { ExitInfo, Users, Config, Modem };

// EXITINFO.BBS, USERS.BBS, CONFIG.RA, MODEM.RA (any case), or the kind's own name.
[[nodiscard]] std::optional<HostFileKind> KindFromName(std::string_view name);

struct FieldValue {
    std::string Name;
    std::string Value;
};

// One record's fields; USERS.BBS takes one list per record.
using FieldList = std::vector<FieldValue>;

// Fills image with the file built from the fields; returns an error text, empty on success.
// "fill=pattern" first fills every byte with a recognisable pattern, "fill=N" with the byte N.
[[nodiscard]] std::string BuildHostFile(HostFileKind kind, const std::vector<FieldList>& records,
                                        std::vector<std::uint8_t>& image);

// Every named field as "name=value" lines (one block per USERS.BBS record).
[[nodiscard]] std::string DumpHostFile(HostFileKind kind, std::span<const std::uint8_t> image);

// The names a kind accepts, for the tool's help.
[[nodiscard]] std::string FieldHelp(HostFileKind kind);

// The byte the pattern fill puts at an offset: offset-dependent, so a shifted or dropped byte
// shows.
[[nodiscard]] constexpr std::uint8_t PatternByte(std::size_t offset) {
    return static_cast<std::uint8_t>((offset * 7 + 0x5A) & 0xFF);
}

} // namespace tools
