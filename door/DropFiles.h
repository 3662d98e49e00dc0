// The drop files other hosts write instead of EXITINFO.BBS: finding one, reading the caller's
// details from it, and taking them into the session.
#pragma once

#include "platform/CommandLine.h"
#include "platform/Environment.h"
#include "platform/FileView.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace door {

// In the order they are tried when several lie side by side; BBSDEV.DRP only where BBSDEV_DRP
// or the setting names it.
enum class DropFileKind : std::uint8_t { Door32, DoorSys, DorInfo, ChainTxt, BbsDev };

[[nodiscard]] std::string_view DropFileKindName(DropFileKind kind);

// A line that was there but not sound; its field keeps the default.
struct DropFileProblem {
    int Line = 0; // counted from 1
    std::string What;
};

// What a drop file said, field by field; a field the file does not hold, or holds unsoundly, is
// empty. Texts are CP437 with control bytes taken out and blanks trimmed.
struct DropFileDetails {
    DropFileKind Kind = DropFileKind::Door32;
    std::string Path; // as found, for the file view
    int Lines = 0;
    std::optional<int> CommType;    // 0 local, 1 serial, 2 socket (DOOR32.SYS line 1's numbers)
    std::optional<int> CommHandle;  // the descriptor
    bool OnStandardStreams = false; // BBSDEV.DRP "stdio": a caller on standard input and output
    // The caller's line speed; 0 when the file says the session is local.
    std::optional<std::uint32_t> Speed;
    std::string Name;
    std::string Handle;
    std::string Location;
    std::optional<std::uint16_t> Security;
    std::optional<std::uint16_t> MinutesLeft;
    // BBSDEV.DRP: when the host logs the caller off, in seconds since 1970 (UTC).
    std::optional<std::int64_t> LogoffAt;
    std::optional<std::uint16_t> ScreenLength;
    std::optional<bool> Ansi;
    std::optional<bool> Avatar;
    std::optional<bool> Rip;
    std::optional<platform::Charset> CallerCharset;
    // The file breaks its format as a whole (BBSDEV.DRP): its fields are not used, the line that
    // broke it is the last problem, and the next drop file is tried.
    bool Broken = false;
    std::vector<DropFileProblem> Problems;
    // Every line as read, for the sysop to see in the log; a password line is not kept.
    std::vector<std::string> Shown;
};

// The kind a file name stands for, without regard to case: DOOR32.SYS, DOOR.SYS, DORINFOn.DEF,
// DORINFO.n, CHAIN.TXT, BBSDEV.DRP.
[[nodiscard]] std::optional<DropFileKind> DropFileKindOf(std::string_view fileName);

// Reads as much of the text as is sound; lines end in CR LF, LF or CR.
[[nodiscard]] DropFileDetails ParseDropFile(DropFileKind kind, std::span<const std::uint8_t> text);

// The drop file to use: in the current directory, or at setting (a file or a directory) when it
// is not empty. Nothing when none is there.
[[nodiscard]] std::optional<std::string> FindDropFile(platform::FileView& files,
                                                      std::string_view setting);

// Finds and reads the drop file; nothing when there is none. A file that cannot be read comes
// back with no fields and the reason as a problem of line 0.
[[nodiscard]] std::optional<DropFileDetails> ReadDropFile(platform::FileView& files,
                                                          std::string_view setting);

// Where the drop file is looked for: the --dropfile setting, else the DOOR32.SYS a door32: link
// names, else the current directory (empty).
[[nodiscard]] std::string DropFileSetting(const platform::Settings& options);

// The BBSDEV.DRP the host names in BBSDEV_DRP, read before any other drop file unless the
// command line or TREVOLAN_DROPFILE names a drop file of its own; empty when there is none.
[[nodiscard]] std::string BbsDevPath(const platform::Settings& options,
                                     const platform::EnvironmentBlock& env);

struct DropFileReading {
    std::optional<DropFileDetails> Used;
    // Files passed over because they break their format (or are not there), each with its
    // problems, the line that broke it last.
    std::vector<DropFileDetails> PassedOver;
};

// The BBSDEV.DRP at bbsDev first when it is not empty, then the drop file at setting.
[[nodiscard]] DropFileReading ReadDropFiles(platform::FileView& files, std::string_view setting,
                                            std::string_view bbsDev);

// Minutes from now (seconds since 1970, UTC) to the host's log-off, never below 0.
[[nodiscard]] std::uint16_t MinutesUntil(std::int64_t logoffAt, std::int64_t now);

// The caller's speed the session takes from the details: the file's own, unless it says local
// while the link was chosen for a caller (a host that writes "local" for everyone).
[[nodiscard]] std::uint16_t CallerSpeed(const DropFileDetails& details, bool linkGiven);

// The link a drop file hands over: DOOR32.SYS naming a telnet socket as door32:PATH, BBSDEV.DRP
// naming a socket as telnet:N; nothing for any other drop file or kind, or when open says the
// descriptor is not open in this process (the host then hands the caller over some other way).
// For a run whose command line and environment name no link.
[[nodiscard]] std::optional<platform::LinkSetting>
DropFileLink(platform::FileView& files, std::string_view setting, std::string_view bbsDev,
             const std::function<bool(int descriptor)>& open);

// With EXITINFO.BBS missing and its defaults in place: the caller's details from a drop file,
// when the host wrote one, and the caller's screen length from the terminal when no file gives it.
void TakeDropFile();

} // namespace door
