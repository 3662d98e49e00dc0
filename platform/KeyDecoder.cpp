#include "platform/KeyDecoder.h"

#include "base/Cp437.h"

namespace platform {
namespace {

// The PC's scan codes of one key, plain and with each modifier (Shift leaves cursor keys alone).
struct PcKey {
    std::uint8_t Plain, Shift, Ctrl, Alt;
};

enum KeyIndex : std::uint8_t {
    NoKey,
    KeyUp,
    KeyDown,
    KeyRight,
    KeyLeft,
    KeyHome,
    KeyEnd,
    KeyIns,
    KeyDel,
    KeyPgUp,
    KeyPgDn,
    KeyF1,
    KeyF2,
    KeyF3,
    KeyF4,
    KeyF5,
    KeyF6,
    KeyF7,
    KeyF8,
    KeyF9,
    KeyF10,
    KeyF11,
    KeyF12,
    KeyCount
};

constexpr std::array<PcKey, KeyCount> PcKeys = {{
    {0, 0, 0, 0},         {72, 72, 141, 152}, // Up
    {80, 80, 145, 160},                       // Down
    {77, 77, 116, 157},                       // Right
    {75, 75, 115, 155},                       // Left
    {71, 71, 119, 151},                       // Home
    {79, 79, 117, 159},                       // End
    {82, 82, 146, 162},                       // Ins
    {83, 83, 147, 163},                       // Del
    {73, 73, 132, 153},                       // PgUp
    {81, 81, 118, 161},                       // PgDn
    {59, 84, 94, 104},                        // F1
    {60, 85, 95, 105},                        // F2
    {61, 86, 96, 106},                        // F3
    {62, 87, 97, 107},                        // F4
    {63, 88, 98, 108},                        // F5
    {64, 89, 99, 109},                        // F6
    {65, 90, 100, 110},                       // F7
    {66, 91, 101, 111},                       // F8
    {67, 92, 102, 112},                       // F9
    {68, 93, 103, 113},                       // F10
    {133, 135, 137, 139},                     // F11
    {134, 136, 138, 140},                     // F12
}};

// The final byte of ESC [ ... X and ESC O X.
constexpr std::array<std::uint8_t, 128> FinalKeys = [] {
    std::array<std::uint8_t, 128> t{};
    t['A'] = KeyUp;
    t['B'] = KeyDown;
    t['C'] = KeyRight;
    t['D'] = KeyLeft;
    t['H'] = KeyHome;
    t['F'] = KeyEnd;
    t['P'] = KeyF1;
    t['Q'] = KeyF2;
    t['R'] = KeyF3;
    t['S'] = KeyF4;
    return t;
}();

// The number of ESC [ n ~ (VT220 keys; 1/4 and 7/8 are Home/End on different terminals).
constexpr std::array<std::uint8_t, 32> TildeKeys = [] {
    std::array<std::uint8_t, 32> t{};
    t[1] = KeyHome;
    t[2] = KeyIns;
    t[3] = KeyDel;
    t[4] = KeyEnd;
    t[5] = KeyPgUp;
    t[6] = KeyPgDn;
    t[7] = KeyHome;
    t[8] = KeyEnd;
    t[11] = KeyF1;
    t[12] = KeyF2;
    t[13] = KeyF3;
    t[14] = KeyF4;
    t[15] = KeyF5;
    t[17] = KeyF6;
    t[18] = KeyF7;
    t[19] = KeyF8;
    t[20] = KeyF9;
    t[21] = KeyF10;
    t[23] = KeyF11;
    t[24] = KeyF12;
    return t;
}();

// Alt with a letter, a digit, '-' or '=': the PC's scan code of that key.
constexpr std::array<std::uint8_t, 128> AltScans = [] {
    std::array<std::uint8_t, 128> t{};
    constexpr std::array<std::uint8_t, 26> letters = {30, 48, 46, 32, 18, 33, 34, 35, 23,
                                                      36, 37, 38, 50, 49, 24, 25, 16, 19,
                                                      31, 20, 22, 47, 17, 45, 21, 44};
    for (std::size_t i = 0; i < letters.size(); ++i) {
        t['a' + i] = letters[i];
        t['A' + i] = letters[i];
    }
    for (std::size_t d = 1; d <= 9; ++d) {
        t['0' + d] = static_cast<std::uint8_t>(119 + d);
    }
    t['0'] = 129;
    t['-'] = 130;
    t['='] = 131;
    return t;
}();

constexpr std::uint8_t ShiftTabScan = 15;
constexpr std::uint8_t CtrlAtScan = 3; // Ctrl-2 / Ctrl-@ reads as 0, 3 on the PC
constexpr std::uint8_t AltBackspaceScan = 14;
constexpr std::uint8_t AltEnterScan = 28;
constexpr std::uint8_t AltBracketScan = 26;
constexpr std::uint8_t AltOScan = 24;
constexpr std::uint8_t Esc = 27;

// xterm's modifier parameter: 1 + (1 Shift, 2 Alt, 4 Ctrl, 8 Meta).
void PushPcKey(std::uint8_t index, std::uint16_t modifier, KeySink& sink) {
    if (index == NoKey || index >= KeyCount) {
        return;
    }
    const PcKey& key = PcKeys[index];
    const unsigned bits = modifier > 1 ? modifier - 1U : 0U;
    std::uint8_t scan = key.Plain;
    if ((bits & 4U) != 0) {
        scan = key.Ctrl;
    } else if ((bits & 10U) != 0) {
        scan = key.Alt;
    } else if ((bits & 1U) != 0) {
        scan = key.Shift;
    }
    sink.PushExtended(scan);
}

// Alt with the key of this byte; false when the PC has no Alt code for it.
bool PushAlt(std::uint8_t key, KeySink& sink) {
    if (key < 0x80 && AltScans[key] != 0) {
        sink.PushExtended(AltScans[key]);
    } else if (key == 127 || key == 8) {
        sink.PushExtended(AltBackspaceScan);
    } else if (key == 13) {
        sink.PushExtended(AltEnterScan);
    } else {
        return false;
    }
    return true;
}

// A byte with the eighth bit set that is no UTF-8 text: a terminal whose meta key sets that bit
// (xterm's eightBitInput, rxvt's meta8) sends Alt-X as 'x' + 128. Other keys with it are dropped.
void PushMeta(std::uint8_t b, KeySink& sink) {
    PushAlt(static_cast<std::uint8_t>(b & 0x7F), sink);
}

void Reset(KeyDecoderState& s) {
    s = KeyDecoderState{};
}

void StartSequence(KeyDecoderState& s, KeyDecodeStateId id) {
    Reset(s);
    s.State = id;
}

void FinishCsi(KeyDecoderState& s, std::uint8_t final, KeySink& sink) {
    const std::uint16_t first = s.ParamCount > 0 ? s.Params[0] : 0;
    const std::uint16_t modifier = s.ParamCount > 1 ? s.Params[1] : 1;
    const bool dropped = s.Private;
    Reset(s);
    if (dropped) {
        return;
    }
    switch (final) {
    case '~': // VT220 keys by number
    case '$': // rxvt: with Shift
    case '^': // rxvt: with Ctrl
    case '@': // rxvt: with Ctrl and Shift
        if (first < TildeKeys.size()) {
            const std::uint16_t rxvtModifier = final == '$' ? 2 : final == '^' ? 5 : 6;
            PushPcKey(TildeKeys[first], final == '~' ? modifier : rxvtModifier, sink);
        }
        return;
    case 'Z': sink.PushExtended(ShiftTabScan); return; // back-tab
    case 'a':                                          // rxvt: arrows with Shift
    case 'b':
    case 'c':
    case 'd': PushPcKey(FinalKeys[final - 0x20], 2, sink); return;
    default: PushPcKey(FinalKeys[final & 0x7F], modifier, sink); return;
    }
}

void Ground(KeyDecoderState& s, std::uint8_t b, KeySink& sink) {
    switch (b) {
    case Esc: StartSequence(s, KeyDecodeStateId::Escape); return;
    case CtrlC: sink.PushCtrlBreak(); return;
    case 0: sink.PushExtended(CtrlAtScan); return;
    case 127: sink.PushKey(8); return; // the terminal's backspace is DEL; the PC's is BS
    default: break;
    }
    if (b < 0x80) {
        sink.PushKey(b);
        return;
    }
    // The lead byte of a UTF-8 character, or a meta key: which one, the next byte tells. A byte
    // that cannot begin a character (a stray continuation byte, an invalid lead) is a meta key.
    if (b >= 0xC2 && b <= 0xDF) {
        s.Utf8Value = b & 0x1FU;
        s.Utf8Left = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
        s.Utf8Value = b & 0x0FU;
        s.Utf8Left = 2;
    } else if (b >= 0xF0 && b <= 0xF4) {
        s.Utf8Value = b & 0x07U;
        s.Utf8Left = 3;
    } else {
        PushMeta(b, sink);
        return;
    }
    s.State = KeyDecodeStateId::Utf8;
    s.Utf8Lead = b;
}

// Handles one byte; returns false when the byte ended a sequence it does not belong to and must be
// read again from the ground state.
bool Step(KeyDecoderState& s, std::uint8_t b, KeySink& sink) {
    switch (s.State) {
    case KeyDecodeStateId::Ground: Ground(s, b, sink); return true;
    case KeyDecodeStateId::Escape:
        if (b == '[') {
            StartSequence(s, KeyDecodeStateId::Csi);
        } else if (b == 'O') {
            StartSequence(s, KeyDecodeStateId::Ss3);
        } else if (b == Esc) {
            sink.PushKey(Esc); // the first of two is the Escape key itself
        } else if (PushAlt(b, sink)) {
            Reset(s);
        } else {
            Reset(s);
            sink.PushKey(Esc);
            return false;
        }
        return true;
    case KeyDecodeStateId::Csi:
        if (b >= '0' && b <= '9') {
            if (s.ParamCount == 0) {
                s.ParamCount = 1;
            }
            auto& p = s.Params[s.ParamCount - 1U];
            p = static_cast<std::uint16_t>(p < 1000 ? p * 10 + (b - '0') : p);
        } else if (b == ';') {
            if (s.ParamCount == 0) {
                s.ParamCount = 1;
            }
            if (s.ParamCount < s.Params.size()) {
                ++s.ParamCount;
            } else {
                s.Private = true; // more parameters than any key sends
            }
        } else if (b == '[' && s.ParamCount == 0 && !s.Private) {
            s.State = KeyDecodeStateId::LinuxFunction;
        } else if (b == '$' && s.ParamCount > 0 && !s.Private) {
            FinishCsi(s, b, sink); // rxvt's Shift form ends in '$', which is no final byte
        } else if ((b >= '<' && b <= '?') || (b >= 0x20 && b <= 0x2F)) {
            s.Private = true;
        } else if (b >= 0x40 && b <= 0x7E) {
            FinishCsi(s, b, sink);
        } else {
            // A control byte cuts the sequence and counts on its own; before it, ESC [ alone was
            // Alt-[ (the next key's ESC comes at once when keys are typed fast or pasted).
            const bool alone = s.ParamCount == 0 && !s.Private;
            Reset(s);
            if (alone) {
                sink.PushExtended(AltBracketScan);
            }
            return false;
        }
        return true;
    case KeyDecodeStateId::Ss3:
        Reset(s);
        if (b == 'M') {
            sink.PushKey(13); // keypad Enter
        } else if (b >= 'j' && b <= 'y') {
            sink.PushKey(static_cast<std::uint8_t>(b - 0x40)); // keypad * + , - . / 0-9
        } else if (b >= 'a' && b <= 'd') {
            PushPcKey(FinalKeys[b - 0x20], 5, sink); // rxvt: arrows with Ctrl
        } else if (b < 0x80 && FinalKeys[b] != NoKey) {
            PushPcKey(FinalKeys[b], 1, sink);
        } else if (b < 0x20) {
            sink.PushExtended(AltOScan); // ESC O was Alt-O
            return false;
        }
        return true;
    case KeyDecodeStateId::LinuxFunction:
        Reset(s);
        if (b >= 'A' && b <= 'E') {
            PushPcKey(static_cast<std::uint8_t>(KeyF1 + (b - 'A')), 1, sink);
        } else if (b < 0x20) {
            return false;
        }
        return true;
    case KeyDecodeStateId::Utf8:
        if ((b & 0xC0) != 0x80) {
            const std::uint8_t lead = s.Utf8Lead;
            Reset(s);
            if (lead != 0) {
                PushMeta(lead, sink);
            }
            return false;
        }
        s.Utf8Lead = 0;
        s.Utf8Value = (s.Utf8Value << 6) | (b & 0x3FU);
        if (--s.Utf8Left == 0) {
            const std::uint8_t c = Cp437FromUnicode(s.Utf8Value);
            Reset(s);
            if (c != 0) {
                sink.PushKey(c);
            }
        }
        return true;
    }
    return true;
}

} // namespace

std::uint8_t Cp437FromUnicode(char32_t u) {
    if (u >= 0x20 && u < 0x7F) {
        return static_cast<std::uint8_t>(u);
    }
    for (std::size_t i = 127; i < base::Cp437ToUnicode.size(); ++i) {
        if (base::Cp437ToUnicode[i] == u) {
            return static_cast<std::uint8_t>(i);
        }
    }
    return 0;
}

void DecodeKeyBytes(KeyDecoderState& state, std::span<const std::uint8_t> bytes, KeySink& sink) {
    for (const std::uint8_t b : bytes) {
        if (!Step(state, b, sink)) {
            Ground(state, b, sink);
        }
    }
}

bool KeyDecoderPending(const KeyDecoderState& state) {
    return state.State != KeyDecodeStateId::Ground;
}

void FlushKeyDecoder(KeyDecoderState& state, KeySink& sink) {
    const KeyDecoderState was = state;
    Reset(state);
    switch (was.State) {
    case KeyDecodeStateId::Escape: sink.PushKey(Esc); return;
    case KeyDecodeStateId::Csi:
        if (was.ParamCount == 0 && !was.Private) {
            sink.PushExtended(AltBracketScan);
        }
        return;
    case KeyDecodeStateId::Ss3: sink.PushExtended(AltOScan); return;
    case KeyDecodeStateId::Utf8:
        if (was.Utf8Lead != 0) {
            PushMeta(was.Utf8Lead, sink);
        }
        return;
    default: return;
    }
}

} // namespace platform
