// The caller's character set: the door's CP437 bytes as UTF-8 on the way out, and the caller's
// UTF-8 back to CP437 bytes on the way in.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace door {

// Where the output stream stands: inside an AVATAR command or a RIP command line, whose bytes go
// as they are, or in text.
struct Utf8Output {
    std::uint8_t AvatarState = 0; // 0 text, 1 after ^V, 2 counting operands, 3 ^V^Y pattern
    std::uint16_t AvatarOperands = 0;
    bool LineStart = true;   // a RIP command begins with "!" here
    bool InRipLine = false;  // until the line ends
    bool RipEscaped = false; // a "\" before a line end continues the command
};

// A UTF-8 sequence from the caller being put together, and the CP437 bytes ready for the door.
struct Utf8Input {
    std::array<std::uint8_t, 4> Sequence{};
    std::uint8_t Have = 0;
    std::uint8_t Need = 0;
    std::array<std::uint8_t, 8> Ready{};
    std::uint8_t ReadyStart = 0;
    std::uint8_t ReadyEnd = 0;
};

// Folds bytes into out (room for 3 per byte) and returns how many bytes of out it used. Bytes
// 128-255 of text become their CP437 glyph in UTF-8; bytes below 128, and for an AVATAR or RIP
// caller the bytes of their commands, go as they are.
[[nodiscard]] std::size_t FoldToUtf8(Utf8Output& state, bool avatar, bool rip,
                                     std::span<const std::uint8_t> bytes,
                                     std::span<std::uint8_t> out);

// Takes one byte from the caller. A complete sequence for a CP437 glyph becomes its byte, one
// for anything else is dropped; a byte that cannot be UTF-8 here goes on as it is, so a caller
// whose terminal sends CP437 still gets through.
void UnfoldFromUtf8(Utf8Input& state, std::uint8_t byte);

[[nodiscard]] inline bool InputReady(const Utf8Input& state) {
    return state.ReadyStart != state.ReadyEnd;
}

// Only while InputReady.
[[nodiscard]] std::uint8_t TakeInput(Utf8Input& state);

} // namespace door
