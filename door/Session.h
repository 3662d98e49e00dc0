// The one record of the current call, its start-up, and the small helpers every Part uses.
#pragma once

#include "base/BoundedString.h"
#include "door/Charset.h"
#include "door/HostRecords.h"
#include "platform/FileView.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace door {

// Flags are bytes: 0 false, anything else true.
struct DoorSession {
    std::uint8_t CommPort = 0;
    std::uint16_t Baud = 0;
    std::uint8_t RemoteActive = 0;
    std::uint16_t ScreenLength = 24;
    std::uint16_t TimeLeft = 0;
    std::uint8_t TextOnly = 1;
    std::uint8_t Ansi = 0;
    std::uint8_t Avatar = 0;
    std::uint8_t Rip = 0;
    std::uint8_t Iemsi = 0;
    std::uint8_t ErrorFree = 0;
    std::uint8_t Foreground = 7;
    std::uint8_t Background = 0;
    std::uint8_t LocalSuppressed = 0;
    std::uint8_t StatusLineOn = 0;
    std::uint8_t StatusTick = 0;
    std::uint16_t ShellSwapMethods = 0x0207;
    std::uint8_t HotKeysEnabled = 1;
    std::uint8_t LastKeyLocal = 0;
    std::int16_t UserRecordNo = 0;
    // Set when EXITINFO.BBS was missing at start: the defaults stand for a caller whom no host
    // record describes, and nothing is written back, whatever a drop file said.
    std::uint8_t ExitInfoMissing = 0;
    // Where the caller's UTF-8 stands on the line, with --charset=utf8.
    Utf8Output CallerOutput;
    Utf8Input CallerInput;
    // The clock time from which StatusTick counts delay units.
    std::chrono::microseconds StatusTickSince{0};
    // Key polls since the sysop's frontends were last asked for keys, and caller keys taken
    // while a local key waited.
    std::uint16_t KeysSinceFrontends = 0;
    std::uint16_t CallerKeysAhead = 0;
    // Where the caller's cursor is known to stand (column + 256 × row; -1 when unknown: anything
    // sent since the last move moved it), and a move not yet sent (-1 for none): a move is sent
    // only before what it places, or before a wait.
    std::int32_t CallerCursorAt = -1;
    std::int32_t PendingMove = -1;
    base::BoundedString<79> HomeDir;
    HostConfig Config{};
    UserRecord User{};
    ExitInfo ExitRecord{};
    std::array<std::uint8_t, 8000> SavedScreen{};
    std::uint16_t SavedCursorX = 0;
    std::uint16_t SavedCursorY = 0;
    // The host file EXITINFO.BBS was read from, for the write-back; empty when none was read.
    std::string ExitInfoHostPath;
};

extern DoorSession Session;

// Sets the start values, finds the host's home through RA and reads CONFIG.RA.
void InitDoorSession();

// "-" when the option is absent, "+" when given alone, else what follows it (see the lookup's
// rules: the first matching argument, its first two characters dropped, cut at a later / or -).
[[nodiscard]] std::string GetOption(std::string_view name);

// The index of the argument GetOption reads the option from; none when no argument holds it.
[[nodiscard]] std::optional<std::size_t> OptionArgument(std::string_view name);

// Only the argument's name is upper-cased: an entry stored in other case is never found.
[[nodiscard]] std::string GetEnvValue(std::string_view name);

// Local message in light red, the Errorlevel line, a one-second tone, exit with the code. The
// detail says in the host's terms what was looked at and what to set; it goes to the log and to
// the line on standard error after the message, never to the local screen.
[[noreturn]] void FatalError(std::uint8_t code, std::string_view message,
                             std::string_view detail = {});

// True when a directory search for the path (wildcards honoured) finds any entry at all.
[[nodiscard]] bool FileExists(std::string_view path);

// The first buffer.size() bytes of the file; a missing file is fatal, a short one exit code 100.
// whatToSet ends the fatal error's detail: what the sysop changes to give the door the file.
void ReadWholeFile(std::span<std::uint8_t> buffer, std::string_view path,
                   std::string_view whatToSet = {});

// Waits units delay units (about 15 ms each).
void RetraceDelay(std::uint16_t units);

[[nodiscard]] std::string TrimTrailingBlanks(std::string_view s);
[[nodiscard]] std::string AddBackslash(std::string_view path);
// a-z and seven CP437 letters (ü é ä ç æ ö ñ).
[[nodiscard]] std::string UpperCase(std::string_view s);
[[nodiscard]] std::string RepeatChar(char c, std::uint8_t n);
[[nodiscard]] std::string NumberToText(std::int32_t n);
// Decimal, or "$" and hex; leading blanks and a "+" allowed. Anything else, or a value outside
// 0-65535, gives 0.
[[nodiscard]] std::uint16_t ParseNumber(std::string_view s);
[[nodiscard]] bool BitIsSet(std::uint8_t value, int bit);

// The I/O error of a failed checked file operation ends the run with its number, the log line
// naming what failed: "I/O error 100 reading /srv/bbs/node1/EXITINFO.BBS: 10 of 2363 bytes" (the
// operation, the host path, the bytes done of size).
[[noreturn]] void IoErrorExit(const platform::FileResult& result, std::string_view operation,
                              std::string_view path, std::size_t size);

} // namespace door
