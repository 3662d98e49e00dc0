// The byte layouts of the host BBS's files: EXITINFO.BBS, its user record, CONFIG.RA, MODEM.RA.
#pragma once

#include "base/ByteRecord.h"

#include <cstddef>

namespace door {

using base::BlockField;
using base::I16Field;
using base::I32Field;
using base::TextField;
using base::U16Field;
using base::U8Field;

// One record of USERS.BBS, and the caller's copy inside EXITINFO.BBS.
inline constexpr std::size_t UserRecordSize = 1016;
using UserRecord = base::ByteRecord<UserRecordSize>;

namespace UserField {
inline constexpr TextField Name{0, 35};
inline constexpr TextField Location{36, 25};
inline constexpr TextField Handle{266, 35};
inline constexpr U8Field Attribute{434}; // bit 3 ANSI, bit 1 clear before a screen
inline constexpr U16Field Security{450};
inline constexpr U16Field ScreenLength{482};
} // namespace UserField

static_assert(base::Fits<UserRecordSize>(UserField::Name));
static_assert(base::Fits<UserRecordSize>(UserField::Location));
static_assert(base::Fits<UserRecordSize>(UserField::Handle));
static_assert(base::Fits<UserRecordSize>(UserField::ScreenLength));

inline constexpr std::size_t ExitInfoSize = 2363;
using ExitInfo = base::ByteRecord<ExitInfoSize>;

namespace ExitField {
inline constexpr U16Field CallerBaud{0};
inline constexpr BlockField UserData{241, UserRecordSize};
inline constexpr U16Field MinutesLeft{1293};
// The caller's record number in USERS.BBS, from 0; -1 for none.
inline constexpr I16Field UserRecordIndex{1299};
inline constexpr BlockField MenuStack{1320, 450};
inline constexpr int MenuStackEntries = 50;
// Entry 1 is the first.
[[nodiscard]] constexpr TextField MenuStackEntry(int entry) {
    return TextField{1320 + 9 * static_cast<std::size_t>(entry - 1), 8};
}
inline constexpr U8Field MenuStackDepth{1770};
inline constexpr U8Field ErrorCorrected{1971};
inline constexpr U8Field IemsiSession{1973};
inline constexpr U8Field AvatarCapable{2275};
inline constexpr U8Field RipCapable{2276};
} // namespace ExitField

static_assert(base::Fits<ExitInfoSize>(ExitField::UserData));
static_assert(base::Fits<ExitInfoSize>(ExitField::MenuStack));
static_assert(base::Fits<ExitInfoSize>(ExitField::MenuStackEntry(50)));
static_assert(base::Fits<ExitInfoSize>(ExitField::RipCapable));

// The part of CONFIG.RA the door keeps.
inline constexpr std::size_t HostConfigSize = 6331;
using HostConfig = base::ByteRecord<HostConfigSize>;

namespace ConfigField {
// Room as the host lays it out; a longer length byte is read as it stands, up to 255.
inline constexpr std::size_t PathRoom = 60;
inline constexpr TextField TextFilesPath{812, 255};
inline constexpr TextField UserBasePath{995, 255};
inline constexpr U8Field ScreenLinesMode{2926};
} // namespace ConfigField

static_assert(base::Fits<HostConfigSize>(ConfigField::TextFilesPath));
static_assert(base::Fits<HostConfigSize>(ConfigField::UserBasePath));
static_assert(base::Fits<HostConfigSize>(ConfigField::ScreenLinesMode));

// The part of MODEM.RA the door reads.
inline constexpr std::size_t ModemSettingsSize = 1159;
using ModemSettings = base::ByteRecord<ModemSettingsSize>;

namespace ModemField {
inline constexpr U8Field ComPort{0}; // from 1; 0 = not set here
inline constexpr I32Field PortSpeed{6};
} // namespace ModemField

static_assert(base::Fits<ModemSettingsSize>(ModemField::PortSpeed));

} // namespace door
