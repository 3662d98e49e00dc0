// Turns the bytes a terminal sends for the sysop's keys into PC key codes, as the BIOS buffers
// them.
#pragma once

#include "platform/Frontend.h"

#include <array>
#include <cstdint>
#include <span>

namespace platform {

enum class KeyDecodeStateId : std::uint8_t {
    Ground = 0,        // ordinary bytes
    Escape = 1,        // ESC seen: a sequence, an Alt key, or the Escape key itself
    Csi = 2,           // ESC [ and its parameters
    Ss3 = 3,           // ESC O
    LinuxFunction = 4, // ESC [ [ (the Linux console's F1-F5)
    Utf8 = 5,          // inside a multi-byte character
};

struct KeyDecoderState {
    KeyDecodeStateId State = KeyDecodeStateId::Ground;
    std::array<std::uint16_t, 4> Params{};
    std::uint8_t ParamCount = 0;
    bool Private = false; // a sequence no key sends (private marker, intermediates): dropped
    char32_t Utf8Value = 0;
    std::uint8_t Utf8Left = 0;
    std::uint8_t Utf8Lead = 0; // the lead byte until a continuation byte follows it, else 0
};

// The byte a terminal sends for Ctrl-C; delivered as Ctrl-Break.
inline constexpr std::uint8_t CtrlC = 3;

// Feeds the bytes in order; a sequence cut between calls carries over in the state. Keys go to
// the sink: arrows, PgUp/PgDn, Home/End, Ins/Del and F1-F12 (with Shift, Ctrl and Alt where the PC
// has codes for them, in xterm's and rxvt's forms) and Alt + letter or digit, as ESC and the key or
// as the key with the eighth bit set (a meta key), as extended keys with the PC scan codes; Ctrl-C
// as Ctrl-Break, DEL as backspace, UTF-8 text as its code page 437 byte (a character the code page
// lacks is dropped).
void DecodeKeyBytes(KeyDecoderState& state, std::span<const std::uint8_t> bytes, KeySink& sink);

// True while a sequence is unfinished; a terminal sends a sequence in one piece, so a pause means
// the keys were typed on their own (a lone Escape).
[[nodiscard]] bool KeyDecoderPending(const KeyDecoderState& state);

// Ends an unfinished sequence after such a pause: ESC alone is the Escape key, a UTF-8 lead byte
// alone a meta key.
void FlushKeyDecoder(KeyDecoderState& state, KeySink& sink);

// The code page 437 byte of a Unicode character, or 0 when it has none (control glyphs excluded:
// typing a smiley is not Ctrl-A).
[[nodiscard]] std::uint8_t Cp437FromUnicode(char32_t u);

} // namespace platform
