#include "door/dropfiles/Formats.h"

#include <charconv>
#include <string>

namespace door::dropfiles {

void ReadDorInfo(LineReader& in, DropFileDetails& d) {
    const auto local = in.LocalPort(4);
    if (const auto speed = in.Line(5)) {
        // "38400 BAUD,N,8,1", "38400 BAUD-R,N,8,1" or "38400": the number before the first
        // blank or comma.
        const auto digits = speed->substr(0, speed->find_first_of(" ,"));
        std::uint64_t value = 0;
        const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        if (digits.empty() || ptr != digits.data() + digits.size() || ec != std::errc{} ||
            value > 0xFFFFFFFFU) {
            in.Problem(5, "speed is not a number: " + Quoted(*speed));
        } else {
            d.Speed = static_cast<std::uint32_t>(value);
        }
    }
    if (local == true) {
        d.Speed = 0;
    }
    const std::string first = in.Text(7);
    const std::string last = in.Text(8);
    // A host that has one name for the caller writes it on both lines.
    d.Name = (last.empty() || last == first) ? first : first + " " + last;
    d.Location = in.Text(9);
    if (const auto graphics = in.Number(10, "graphics", 1000)) {
        switch (*graphics) {
        case 0: in.Graphics(false, false, false); break;
        // 1 is IBM characters and 2 ANSI colour in the format's own words, but hosts write 1
        // for their ANSI callers: both are ANSI.
        case 1:
        case 2: in.Graphics(true, false, false); break;
        case 3: in.Graphics(true, false, true); break;
        default: in.Problem(10, "graphics " + std::to_string(*graphics) + " is not 0-3"); break;
        }
    }
    d.Security = in.Number16(11, "security");
    d.MinutesLeft = in.Number16(12, "minutes left");
}

} // namespace door::dropfiles
