#include "door/dropfiles/Formats.h"

#include <string>

namespace door::dropfiles {

void ReadDoor32Sys(LineReader& in, DropFileDetails& d) {
    if (const auto type = in.Number(1, "comm type", 1000)) {
        if (*type > 2) {
            in.Problem(1, "comm type " + std::to_string(*type) + " is not 0, 1 or 2");
        } else {
            d.CommType = static_cast<int>(*type);
        }
    }
    // -1 is a host's way of saying it hands over no descriptor (a caller on standard streams).
    if (in.Line(2) != "-1") {
        if (const auto handle = in.Number(2, "comm handle", 1 << 20)) {
            d.CommHandle = static_cast<int>(*handle);
        }
    }
    d.Speed = in.Number(3, "speed", 0xFFFFFFFFU);
    if (d.CommType == 0) {
        d.Speed = 0;
    }
    d.Name = in.Text(6);
    d.Handle = in.Text(7);
    if (d.Name.empty()) {
        d.Name = d.Handle;
    }
    d.Security = in.Number16(8, "security");
    // WWIV counts the time left in seconds.
    if (Upper(in.Text(4)).starts_with("WWIV")) {
        in.MinutesFromSeconds(9, false);
    } else {
        d.MinutesLeft = in.Number16(9, "minutes left");
    }
    const std::string word = Upper(in.Line(10).value_or(""));
    if (word == "ANSI" || word == "ASCII") {
        in.Graphics(word == "ANSI", false, false);
    } else if (const auto emulation = in.Number(10, "emulation", 1000)) {
        switch (*emulation) {
        case 0: in.Graphics(false, false, false); break;
        case 1: in.Graphics(true, false, false); break;
        // AVATAR and RIP terminals take ANSI too, so an .ANS screen serves when theirs is missing.
        case 2: in.Graphics(true, true, false); break;
        case 3: in.Graphics(true, false, true); break;
        case 4: in.Graphics(true, false, false); break; // "the most it can"
        default: in.Problem(10, "emulation " + std::to_string(*emulation) + " is not 0-4"); break;
        }
    }
}

} // namespace door::dropfiles
