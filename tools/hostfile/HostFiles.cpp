/*
 * Turns name and value pairs into the bytes of a host file, and such bytes back into text. One
 * table of field descriptors per kind drives both directions: BuildHostFile looks names up in it
 * and has Apply write each value, while DumpHostFile walks it and has Show read each one.
 * FieldHelp prints the help texts of the same table. Apply and Show must therefore agree on how
 * each form lies in the record. Building reports a problem as text, and an empty string means
 * success.
 */
#include "tools/hostfile/HostFiles.h"

#include "door/HostRecords.h"
#include "door/Session.h"

#include <charconv>

namespace tools {
namespace {

using namespace door;

// Text is a length byte followed by its characters, the wider numbers are stored low byte first,
// and Bit is a single bit of a byte. A new form needs a branch in both Apply and Show, and a
// numeric one its range and width in Apply.
enum class Form { Text, U8, U16, I16, I32, Bit };

// Name and Help are borrowed pointers, so what they point to must outlive the descriptor. The
// number forms do not use Max.
struct FieldDescriptor {
    const char* Name;
    Form Shape;
    std::size_t Offset;
    std::size_t Max = 0; // text room, or the bit number
    const char* Help = "";
};

constexpr std::size_t U = ExitField::UserData.Offset;

// The user record's fields, at offset base.
std::vector<FieldDescriptor> UserFields(std::size_t base) {
    // attribute, ansi and clear share one byte, and values are applied in the order given. On a
    // zeroed record attribute=0 then ansi=1 leaves 8, while ansi=1 then attribute=0 leaves 0.
    return {
        {"name", Form::Text, base + UserField::Name.Offset, UserField::Name.Max, "caller's name"},
        {"location", Form::Text, base + UserField::Location.Offset, UserField::Location.Max,
         "caller's location"},
        {"handle", Form::Text, base + UserField::Handle.Offset, UserField::Handle.Max, "alias"},
        {"attribute", Form::U8, base + UserField::Attribute.Offset, 0, "attribute byte"},
        {"ansi", Form::Bit, base + UserField::Attribute.Offset, 3, "0/1: uses ANSI"},
        {"clear", Form::Bit, base + UserField::Attribute.Offset, 1, "0/1: clear before screens"},
        {"security", Form::U16, base + UserField::Security.Offset, 0, "security level"},
        {"screenlength", Form::U16, base + UserField::ScreenLength.Offset, 0, "lines"},
    };
}

std::vector<FieldDescriptor> Fields(HostFileKind kind) {
    switch (kind) {
    case HostFileKind::ExitInfo: {
        // EXITINFO.BBS holds a whole user record, so the names of USERS.BBS work here too, shifted
        // by U.
        auto fields = UserFields(U);
        const std::vector<FieldDescriptor> own = {
            {"baud", Form::U16, ExitField::CallerBaud.Offset, 0, "caller's speed, 0 = local"},
            {"minutes", Form::U16, ExitField::MinutesLeft.Offset, 0, "minutes left"},
            {"userindex", Form::I16, ExitField::UserRecordIndex.Offset, 0,
             "record in USERS.BBS from 0, -1 none"},
            {"menudepth", Form::U8, ExitField::MenuStackDepth.Offset, 0, "menu stack depth"},
            {"errorfree", Form::U8, ExitField::ErrorCorrected.Offset, 0, "error-correcting"},
            {"iemsi", Form::U8, ExitField::IemsiSession.Offset, 0, "IEMSI session"},
            {"avatar", Form::U8, ExitField::AvatarCapable.Offset, 0, "uses AVATAR"},
            {"rip", Form::U8, ExitField::RipCapable.Offset, 0, "uses RIP"},
        };
        fields.insert(fields.end(), own.begin(), own.end());
        for (int i = 1; i <= ExitField::MenuStackEntries; ++i) {
            // The descriptors keep raw pointers to these names after this function has returned,
            // hence the static. The vector is complete before any c_str() is taken, so no later
            // growth can move the strings.
            static const std::vector<std::string> names = [] {
                std::vector<std::string> n;
                for (int k = 1; k <= ExitField::MenuStackEntries; ++k) {
                    n.push_back("menu" + std::to_string(k));
                }
                return n;
            }();
            fields.push_back({names[static_cast<std::size_t>(i - 1)].c_str(), Form::Text,
                              ExitField::MenuStackEntry(i).Offset, 8,
                              i == 1 ? "menu stack entries menu1..menu50" : ""});
        }
        return fields;
    }
    case HostFileKind::Users: return UserFields(0);
    case HostFileKind::Config:
        return {
            {"textfiles", Form::Text, ConfigField::TextFilesPath.Offset, ConfigField::PathRoom,
             "text-files directory (LOCKOUT screens)"},
            {"userbase", Form::Text, ConfigField::UserBasePath.Offset, ConfigField::PathRoom,
             "directory of USERS.BBS"},
            {"screenlines", Form::U8, ConfigField::ScreenLinesMode.Offset, 0,
             "0 = 50 lines for long screens, 2 = always, other = never"},
        };
    case HostFileKind::Modem:
        return {
            {"comport", Form::U8, ModemField::ComPort.Offset, 0, "port from 1, 0 = not set"},
            {"speed", Form::I32, ModemField::PortSpeed.Offset, 0, "line speed"},
        };
    }
    return {};
}

std::size_t RecordSize(HostFileKind kind) {
    switch (kind) {
    case HostFileKind::ExitInfo: return ExitInfoSize;
    case HostFileKind::Users: return UserRecordSize;
    case HostFileKind::Config: return HostConfigSize;
    case HostFileKind::Modem: return ModemSettingsSize;
    }
    return 0;
}

// Reads a decimal number, or a hexadecimal one after a dollar sign: $FF gives 255. The whole text
// must be used up, so 12x is refused, as is a lone $, which stays in base 10 and holds no digit. A
// number too large for long long fails through ec, before the range check could be misled.
std::optional<long long> Number(std::string_view text, long long low, long long high) {
    long long value = 0;
    int base = 10;
    if (text.size() > 1 && text.front() == '$') {
        base = 16;
        text.remove_prefix(1);
    }
    const auto* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value, base);
    if (text.empty() || ec != std::errc{} || ptr != end || value < low || value > high) {
        return std::nullopt;
    }
    return value;
}

// Each check comes before the first write, so a refused value leaves the record as it was. A text
// shorter than its room leaves the bytes behind it alone, and they keep what the fill put there.
std::string Apply(const FieldDescriptor& f, std::string_view value,
                  std::span<std::uint8_t> record) {
    auto put = [&](std::size_t at, std::uint8_t b) { record[f.Offset + at] = b; };
    const std::string bad = "bad value '" + std::string(value) + "' for " + f.Name;
    switch (f.Shape) {
    case Form::Text:
        if (value.size() > f.Max) {
            return bad + ": at most " + std::to_string(f.Max) + " characters";
        }
        put(0, static_cast<std::uint8_t>(value.size()));
        for (std::size_t i = 0; i < value.size(); ++i) {
            put(1 + i, static_cast<std::uint8_t>(value[i]));
        }
        return {};
    case Form::Bit: {
        const auto n = Number(value, 0, 1);
        if (!n) {
            return bad + ": expected 0 or 1";
        }
        // For Bit, Max is the bit number: ansi has 3, so the mask is 0x08. The other bits of the
        // byte are kept.
        const auto mask = static_cast<std::uint8_t>(1U << f.Max);
        record[f.Offset] =
            static_cast<std::uint8_t>(*n ? (record[f.Offset] | mask) : (record[f.Offset] & ~mask));
        return {};
    }
    case Form::U8:
    case Form::U16:
    case Form::I16:
    case Form::I32: {
        const long long low = f.Shape == Form::I16 ? -32768 : f.Shape == Form::I32 ? INT32_MIN : 0;
        const long long high = f.Shape == Form::U8    ? 255
                               : f.Shape == Form::U16 ? 65535
                               : f.Shape == Form::I16 ? 32767
                                                      : INT32_MAX;
        const auto n = Number(value, low, high);
        if (!n) {
            return bad + ": expected " + std::to_string(low) + ".." + std::to_string(high);
        }
        // The cast keeps the two's complement bits, so signed and unsigned values share one loop.
        // As I16, -1 becomes 0xFFFFFFFF and its low two bytes, FF FF, are stored; as U16, 300 is
        // stored as 2C 01.
        const auto u = static_cast<std::uint32_t>(*n);
        const std::size_t width = f.Shape == Form::U8 ? 1 : f.Shape == Form::I32 ? 4 : 2;
        for (std::size_t i = 0; i < width; ++i) {
            put(i, static_cast<std::uint8_t>((u >> (8 * i)) & 0xFF));
        }
        return {};
    }
    }
    return {};
}

std::string Show(const FieldDescriptor& f, std::span<const std::uint8_t> record) {
    auto at = [&](std::size_t i) -> std::uint32_t { return record[f.Offset + i]; };
    switch (f.Shape) {
    case Form::Text: {
        // The length byte comes from the file and may be larger than the field. With room for 8, a
        // length of 200 still reads 8 characters and does not run into the next field.
        const std::size_t n = std::min<std::size_t>(at(0), f.Max);
        std::string text;
        for (std::size_t i = 0; i < n; ++i) {
            text.push_back(static_cast<char>(at(1 + i)));
        }
        return text;
    }
    case Form::Bit: return ((at(0) >> f.Max) & 1) != 0 ? "1" : "0";
    case Form::U8: return std::to_string(at(0));
    case Form::U16: return std::to_string(at(0) | (at(1) << 8));
    // The narrowing cast brings the sign back: bytes FF FF give 65535, then -1.
    case Form::I16: return std::to_string(static_cast<std::int16_t>(at(0) | (at(1) << 8)));
    case Form::I32:
        return std::to_string(
            static_cast<std::int32_t>(at(0) | (at(1) << 8) | (at(2) << 16) | (at(3) << 24)));
    }
    return {};
}

} // namespace

std::optional<HostFileKind> KindFromName(std::string_view name) {
    const auto slash = name.find_last_of("/\\");
    if (slash != std::string_view::npos) {
        name.remove_prefix(slash + 1);
    }
    const std::string upper = door::UpperCase(name);
    if (upper == "EXITINFO.BBS" || upper == "EXITINFO") {
        return HostFileKind::ExitInfo;
    }
    if (upper == "USERS.BBS" || upper == "USERS") {
        return HostFileKind::Users;
    }
    if (upper == "CONFIG.RA" || upper == "CONFIG") {
        return HostFileKind::Config;
    }
    if (upper == "MODEM.RA" || upper == "MODEM") {
        return HostFileKind::Modem;
    }
    return std::nullopt;
}

std::string BuildHostFile(HostFileKind kind, const std::vector<FieldList>& records,
                          std::vector<std::uint8_t>& image) {
    const std::size_t size = RecordSize(kind);
    const auto fields = Fields(kind);
    // USERS.BBS gets one record per list, so no lists make an empty image. The other kinds hold
    // exactly one record, and without a list it is built from the empty one below and stays all
    // zero.
    const std::size_t count = kind == HostFileKind::Users ? records.size() : 1;
    if (kind != HostFileKind::Users && records.size() > 1) {
        return "only USERS.BBS holds more than one record";
    }
    image.assign(size * count, 0);
    for (std::size_t r = 0; r < count; ++r) {
        std::span<std::uint8_t> record(image.data() + r * size, size);
        const FieldList empty;
        const FieldList& list = r < records.size() ? records[r] : empty;
        // Fills run in a pass of their own, before any named field, so fill may stand anywhere in
        // the list without wiping values given ahead of it. Of several fills the last one wins.
        for (const auto& fv : list) {
            if (fv.Name != "fill") {
                continue;
            }
            if (fv.Value == "pattern") {
                for (std::size_t i = 0; i < size; ++i) {
                    // The offset counts from the start of the record, so every record gets the
                    // same pattern: 0x5A, 0x61, 0x68 and so on.
                    record[i] = PatternByte(i);
                }
            } else if (auto n = Number(fv.Value, 0, 255)) {
                std::fill(record.begin(), record.end(), static_cast<std::uint8_t>(*n));
            } else {
                return "bad value '" + fv.Value + "' for fill: expected pattern or 0..255";
            }
        }
        for (const auto& fv : list) {
            if (fv.Name == "fill") {
                continue;
            }
            const FieldDescriptor* match = nullptr;
            for (const auto& f : fields) {
                if (fv.Name == f.Name) {
                    match = &f;
                }
            }
            if (match == nullptr) {
                return "unknown field '" + fv.Name + "'";
            }
            // The image is already sized and partly filled at this point, so a caller must not use
            // it after an error.
            if (auto error = Apply(*match, fv.Value, record); !error.empty()) {
                return error;
            }
        }
    }
    return {};
}

std::string DumpHostFile(HostFileKind kind, std::span<const std::uint8_t> image) {
    const std::size_t size = RecordSize(kind);
    const auto fields = Fields(kind);
    std::string text;
    if (image.size() < size) {
        return "short file: " + std::to_string(image.size()) + " of " + std::to_string(size) +
               " bytes\n";
    }
    // Only whole records are shown. A USERS.BBS of two and a half records gives two blocks, and
    // the half is reported as trailing bytes at the end.
    const std::size_t count = kind == HostFileKind::Users ? image.size() / size : 1;
    for (std::size_t r = 0; r < count; ++r) {
        if (kind == HostFileKind::Users) {
            text += "record=" + std::to_string(r) + "\n";
        }
        const auto record = image.subspan(r * size, size);
        for (const auto& f : fields) {
            const std::string value = Show(f, record);
            // Empty menu-stack entries would only be noise.
            if (f.Shape == Form::Text && value.empty() &&
                std::string_view(f.Name).starts_with("menu")) {
                // menudepth starts with menu as well, but it is a number and so is still printed
                // when 0.
                continue;
            }
            text += std::string(f.Name) + "=" + value + "\n";
        }
    }
    if (kind == HostFileKind::Users && image.size() % size != 0) {
        text += "trailing bytes=" + std::to_string(image.size() % size) + "\n";
    }
    return text;
}

std::string FieldHelp(HostFileKind kind) {
    std::string text;
    for (const auto& f : Fields(kind)) {
        // menu2 and the entries after it have no help of their own; the line for menu1 covers
        // them.
        if (*f.Help == '\0') {
            continue;
        }
        text += "  " + std::string(f.Name) + "=" + " " + f.Help + "\n";
    }
    return text;
}

} // namespace tools
