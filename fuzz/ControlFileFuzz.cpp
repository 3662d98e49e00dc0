// The control-file reader on arbitrary bytes: its tables stay within their bounds, and the
// settings are the same however the file's reads are cut.
#include "app/ControlFile.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

namespace {

// Feeds the bytes in pieces of the given length and stops as soon as the reader returns false. The
// piece must be at least 1, or the loop would not advance.
app::ControlSettings Read(std::span<const std::uint8_t> bytes, std::size_t piece) {
    app::ControlSettings settings;
    app::ControlReading reading;
    app::BeginReading(settings, reading);
    bool more = true;
    for (std::size_t i = 0; more && i < bytes.size(); i += piece) {
        // The last piece is cut to what is left: 10 bytes in pieces of 4 go in as 4, 4 and 2.
        more = app::FeedControlBytes(settings, reading,
                                     bytes.subspan(i).first(std::min(piece, bytes.size() - i)));
    }
    // The end is signalled only if no feed returned false; an empty file gets here without a
    // single feed.
    if (more) {
        app::EndReading(settings, reading);
    }
    (void)app::FirstInvalidSetting(settings, reading);
    (void)app::WhyInvalid(settings, reading);
    for (const auto& passed : reading.Passed) {
        (void)app::DescribePassedLine(passed);
    }
    if (reading.Notices.size() > app::SettingsKeys.size() + 2 ||
        reading.Passed.size() > app::PassedKept) {
        std::abort();
    }
    return settings;
}

// A count over 30 makes even two equal tables differ, so the caller aborts and the loop below
// stays within 30 entries.
bool SameTable(const app::MenuTable& a, const app::MenuTable& b) {
    if (a.Count != b.Count || a.Count > 30) {
        return false;
    }
    for (std::size_t i = 0; i < a.Count; ++i) {
        if (!(a.Entries[i].Label == b.Entries[i].Label) ||
            !(a.Entries[i].Action == b.Entries[i].Action)) {
            return false;
        }
    }
    return true;
}

// Settings are compared field by field, so a field left out here could differ between the two
// readings unnoticed.
bool Same(const app::ControlSettings& a, const app::ControlSettings& b) {
    return a.Use48Lines == b.Use48Lines && a.MainBackground == b.MainBackground &&
           a.SubBackground == b.SubBackground && a.AdvertsBackground == b.AdvertsBackground &&
           a.MainX == b.MainX && a.MainY == b.MainY && a.SubX == b.SubX && a.SubY == b.SubY &&
           a.AddsX == b.AddsX && a.AddsY == b.AddsY && a.SubWindow == b.SubWindow &&
           a.AddsWindow == b.AddsWindow && a.LightbarForeground == b.LightbarForeground &&
           a.LightbarBackground == b.LightbarBackground &&
           a.NormalForeground == b.NormalForeground && a.NormalBackground == b.NormalBackground &&
           a.AnimateRight == b.AnimateRight && a.AnimateLeft == b.AnimateLeft &&
           a.AnimateSpeed == b.AnimateSpeed && SameTable(a.MainTable, b.MainTable) &&
           SameTable(a.InfosTable, b.InfosTable) && SameTable(a.AdvertsTable, b.AdvertsTable);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::span<const std::uint8_t> bytes(data + 1, size - 1);
    const auto whole = Read(bytes, bytes.size() + 1);
    // The first byte sets the piece length, from 1 to 7: 13 gives 1 + 6 = 7. The adverts table has
    // a tighter limit than the 30 in SameTable.
    if (whole.AdvertsTable.Count > 19 || !Same(whole, Read(bytes, 1 + data[0] % 7U))) {
        std::abort();
    }
    return 0;
}
