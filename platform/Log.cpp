/*
 * Maps each byte to its escaped form on its own, so no state carries over between bytes or calls.
 */
#include "platform/Log.h"

#include "base/Cp437.h"

namespace platform {

std::string EscapeOutsideText(std::string_view text) {
    static constexpr char Hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        // Where char is signed, bytes from 128 up would be negative and pass the c < 32 test
        // below.
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        // Doubled so that a typed backslash and n stay distinct from an escaped newline.
        case '\\': out += "\\\\"; break;
        default:
            if (c < 32 || c == 127) {
                out += "\\x";
                // Byte 27 gives digits 1 and 11, so \x1B.
                out.push_back(Hex[c >> 4]);
                out.push_back(Hex[c & 15]);
            } else if (c >= 128) {
                base::AppendUtf8(out, c);
            } else {
                out.push_back(ch);
            }
        }
    }
    return out;
}

} // namespace platform
