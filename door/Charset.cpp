#include "door/Charset.h"

#include "base/Cp437.h"

namespace door {

namespace {

constexpr std::uint8_t AvatarCommand = 0x16; // ^V
constexpr std::uint8_t AvatarRepeat = 0x19;  // ^Y character count

// The operand bytes that follow ^V and a command byte.
std::uint16_t AvatarOperandCount(std::uint8_t command) {
    switch (command) {
    case 0x01: return 1; // attribute
    case 0x08: return 2; // row, column
    case 0x0A:           // scroll up: lines, then the window's corners
    case 0x0B: return 5; // scroll down
    case 0x0C: return 3; // clear area: attribute, rows, columns
    case 0x0D: return 4; // fill area: attribute, character, rows, columns
    default: return 0;
    }
}

std::size_t PutUtf8(std::uint8_t cp437, std::span<std::uint8_t> out, std::size_t at) {
    const char16_t u = base::Cp437ToUnicode[cp437];
    if (u < 0x800) {
        out[at] = static_cast<std::uint8_t>(0xC0 | (u >> 6));
        out[at + 1] = static_cast<std::uint8_t>(0x80 | (u & 0x3F));
        return 2;
    }
    out[at] = static_cast<std::uint8_t>(0xE0 | (u >> 12));
    out[at + 1] = static_cast<std::uint8_t>(0x80 | ((u >> 6) & 0x3F));
    out[at + 2] = static_cast<std::uint8_t>(0x80 | (u & 0x3F));
    return 3;
}

// True while the byte belongs to an AVATAR command.
bool AvatarByte(Utf8Output& s, std::uint8_t b) {
    switch (s.AvatarState) {
    case 0:
        if (b == AvatarCommand) {
            s.AvatarState = 1;
            return true;
        }
        if (b == AvatarRepeat) {
            s.AvatarState = 2;
            s.AvatarOperands = 2;
            return true;
        }
        return false;
    case 1:
        if (b == AvatarRepeat) {
            s.AvatarState = 3; // pattern repeat: its length comes next
            return true;
        }
        s.AvatarOperands = AvatarOperandCount(b);
        s.AvatarState = s.AvatarOperands > 0 ? 2 : 0;
        return true;
    case 3:
        s.AvatarOperands = static_cast<std::uint16_t>(b + 1); // the pattern, then the count
        s.AvatarState = 2;
        return true;
    default:
        if (--s.AvatarOperands == 0) {
            s.AvatarState = 0;
        }
        return true;
    }
}

// True while the byte belongs to a RIP command line.
bool RipByte(Utf8Output& s, std::uint8_t b) {
    const bool lineEnd = b == '\r' || b == '\n';
    if (!s.InRipLine && s.LineStart && b == '!') {
        s.InRipLine = true;
    }
    if (!s.InRipLine) {
        s.LineStart = lineEnd;
        return false;
    }
    if (lineEnd) {
        if (s.RipEscaped) {
            s.RipEscaped = b == '\r'; // "\" CR LF continues the command on the next line
        } else {
            s.InRipLine = false;
            s.LineStart = true;
        }
    } else {
        s.RipEscaped = b == '\\' && !s.RipEscaped;
    }
    return true;
}

void Push(Utf8Input& s, std::uint8_t b) {
    if (s.ReadyStart == s.ReadyEnd) {
        s.ReadyStart = s.ReadyEnd = 0;
    }
    if (s.ReadyEnd < s.Ready.size()) {
        s.Ready[s.ReadyEnd++] = b;
    }
}

std::uint8_t SequenceLength(std::uint8_t lead) {
    if (lead >= 0xC2 && lead <= 0xDF) {
        return 2;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        return 4;
    }
    return 0;
}

void Complete(Utf8Input& s) {
    const auto& q = s.Sequence;
    std::uint32_t cp = 0;
    std::uint32_t least = 0;
    switch (s.Need) {
    case 2:
        cp = (q[0] & 0x1FU) << 6 | (q[1] & 0x3FU);
        least = 0x80;
        break;
    case 3:
        cp = (q[0] & 0x0FU) << 12 | (q[1] & 0x3FU) << 6 | (q[2] & 0x3FU);
        least = 0x800;
        break;
    default:
        cp = (q[0] & 0x07U) << 18 | (q[1] & 0x3FU) << 12 | (q[2] & 0x3FU) << 6 | (q[3] & 0x3FU);
        least = 0x10000;
        break;
    }
    s.Have = s.Need = 0;
    if (cp < least) {
        return; // an overlong form stands for nothing a key could be
    }
    for (std::size_t i = 128; i < 256; ++i) {
        if (base::Cp437ToUnicode[i] == cp) {
            Push(s, static_cast<std::uint8_t>(i));
            return;
        }
    }
}

} // namespace

std::size_t FoldToUtf8(Utf8Output& state, bool avatar, bool rip,
                       std::span<const std::uint8_t> bytes, std::span<std::uint8_t> out) {
    std::size_t used = 0;
    for (const std::uint8_t b : bytes) {
        const bool command = (avatar && AvatarByte(state, b)) || (rip && RipByte(state, b));
        if (b < 0x80 || command) {
            out[used++] = b;
        } else {
            used += PutUtf8(b, out, used);
        }
    }
    return used;
}

void UnfoldFromUtf8(Utf8Input& state, std::uint8_t byte) {
    if (state.Need != 0) {
        if ((byte & 0xC0) == 0x80) {
            state.Sequence[state.Have++] = byte;
            if (state.Have == state.Need) {
                Complete(state);
            }
            return;
        }
        // Not UTF-8 after all: what was held goes on as the bytes it was.
        for (std::uint8_t i = 0; i < state.Have; ++i) {
            Push(state, state.Sequence[i]);
        }
        state.Have = state.Need = 0;
    }
    if (const std::uint8_t need = SequenceLength(byte); need != 0) {
        state.Sequence[0] = byte;
        state.Have = 1;
        state.Need = need;
        return;
    }
    Push(state, byte);
}

std::uint8_t TakeInput(Utf8Input& state) {
    return state.Ready[state.ReadyStart++];
}

} // namespace door
