/*
 * Reads CHAIN.TXT by fixed line numbers, with the handle standing in for an empty name.
 */
#include "door/dropfiles/Formats.h"

#include <string>

namespace door::dropfiles {

void ReadChainTxt(LineReader& in, DropFileDetails& d) {
    d.Handle = in.Text(2);
    d.Name = in.Text(3);
    if (d.Name.empty()) {
        d.Name = d.Handle;
    }
    in.ScreenLength(10);
    d.Security = in.Number16(11, "security");
    // Values from 2 to 1000 are read whole, then refused, leaving the graphics fields unset.
    if (const auto ansi = in.Number(14, "ANSI", 1000)) {
        if (*ansi > 1) {
            in.Problem(14, "ANSI is not 1 or 0");
        } else {
            in.Graphics(*ansi == 1, false, false);
        }
    }
    // "2700.00" seconds gives 45 minutes.
    in.MinutesFromSeconds(16, true);
    // KB here instead of a number is stored as speed 0.
    if (const auto speed = in.Line(20)) {
        if (Upper(*speed) == "KB") {
            d.Speed = 0;
        } else {
            d.Speed = in.Number(20, "speed", 0xFFFFFFFFU);
        }
    }
}

} // namespace door::dropfiles
