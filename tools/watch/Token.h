// The sysop's token, without which the watch tool serves nobody: read from the sysop's own file,
// or made at start and kept where only the sysop can read it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tools {

// Shorter tokens are refused: they are guessed too soon.
inline constexpr std::size_t MinimumTokenLength = 16;

struct SysopToken {
    std::string Value;
    std::string File;  // where it is kept
    bool Made = false; // made by this tool, rather than the sysop's --token-file
};

// The token is the file's first line. Refused, with the reason, when the file is not a regular
// file of the tool's own user (or root), when others may read or write it, when the token is
// shorter than MinimumTokenLength, or when it holds a character a cookie cannot carry.
[[nodiscard]] bool ReadToken(const std::string& path, SysopToken& token, std::string& error);

// The token kept in a folder of the tool's own, `base`/trevolan-watch/token (folder 0700, file
// 0600): the one a run before left there, so that open pages get in again after a restart, else
// a new one of 256 bits from the kernel's random source. Refused, with the reason, when the
// folder or the file is there but open to others or of another user.
[[nodiscard]] bool KeepToken(const std::string& base, SysopToken& token, std::string& error);

// Where a token made at start is kept: $XDG_RUNTIME_DIR when it is set, else the sockets' folder.
[[nodiscard]] std::string TokenBase(const std::string& sockets);

// Compares a presented token with the sysop's in a time that does not depend on where they
// differ, so that a guess cannot be improved a character at a time.
[[nodiscard]] bool TokenMatches(std::string_view presented, std::string_view token);

} // namespace tools
