// The door's picture of the world: host files and its own control file, read at start and after
// every external command.
#pragma once

#include "base/BoundedString.h"
#include "door/HostRecords.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace app {

struct MenuEntry {
    base::BoundedString<60> Label; // empty marks an empty slot
    base::BoundedString<80> Action;
};

struct MenuTable {
    std::uint8_t Count = 0;
    std::array<MenuEntry, 30> Entries{}; // entry 1 is Entries[0]
};

struct ControlSettings {
    std::uint8_t Use48Lines = 0;
    base::BoundedString<80> MainBackground;
    base::BoundedString<80> SubBackground;
    base::BoundedString<80> AdvertsBackground;
    std::uint16_t MainX = 0, MainY = 0;
    std::uint16_t SubX = 0, SubY = 0;
    std::uint16_t AddsX = 0, AddsY = 0;
    std::uint8_t SubWindow = 0;
    std::uint8_t AddsWindow = 0;
    std::uint8_t LightbarForeground = 0, LightbarBackground = 0;
    std::uint8_t NormalForeground = 0, NormalBackground = 0;
    base::BoundedString<20> AnimateRight;
    base::BoundedString<20> AnimateLeft;
    std::uint8_t AnimateSpeed = 0;
    MenuTable MainTable;
    MenuTable InfosTable;
    MenuTable AdvertsTable;
};

extern ControlSettings Control;
// The part of MODEM.RA last read; zero when it was missing.
extern door::ModemSettings Modem;

// Brings the door up to date with its files: EXITINFO.BBS, MODEM.RA, the caller's link, the
// local screen height, and TREVLN!.CTL, checked. Ends the run through FatalError on a missing
// control file or the first setting out of range.
void LoadSettings();

// For a menu left empty: which control file was read, that no line of it gives an entry of key
// ("MAIN=", "SUB=", "BBS="), the lines that were probably meant, and where a 19th advert ended
// the reading.
[[nodiscard]] std::string NoEntriesDetail(std::string_view key);

// The lines the last reading of the control file passed over, as the sysop reads them: `control
// file /srv/bbs/TREVLN!.CTL: line 4 "Animatespeed=4": no key the door knows (keys are
// case-sensitive: AnimateSpeed=)`; none before a reading. A line that leaveOut (a message
// already given) says is left out.
[[nodiscard]] std::vector<std::string> PassedOverLines(std::string_view leaveOut = {});

} // namespace app
