/*
 * Reads DOOR.SYS by fixed line numbers; a line that is missing or unreadable leaves its field
 * empty.
 */
#include "door/dropfiles/Formats.h"

#include <string>

namespace door::dropfiles {

void ReadDoorSys(LineReader& in, DropFileDetails& d) {
    const auto local = in.LocalPort(1);
    d.Speed = in.Number(2, "speed", 0xFFFFFFFFU);
    if (local == true) {
        d.Speed = 0;
    }
    d.Name = in.Text(10);
    d.Location = in.Text(11);
    d.Security = in.Number16(15, "security");
    d.MinutesLeft = in.Number16(19, "minutes left");
    if (const auto graphics = in.Line(20)) {
        const std::string g = Upper(*graphics);
        if (g == "GR") {
            in.Graphics(true, false, false);
        } else if (g == "NG" || g == "7E") {
            in.Graphics(false, false, false);
        } else {
            in.Problem(20, "graphics mode is not GR, NG or 7E: " + Quoted(*graphics));
        }
    }
    in.ScreenLength(21);
    // Text gives an empty string when the file ends earlier.
    d.Handle = in.Text(36); // the 52-line form only
}

} // namespace door::dropfiles
