// A door run from MainFlow on over test doubles, with the control settings filled in by the test
// rather than read from a control file, and what the caller and the sysop saw afterwards.
#pragma once

#include "app/Settings.h"
#include "platform/Clock.h"
#include "platform/posix/PosixFileView.h"
#include "platform/posix/PosixProcessRunner.h"
#include "tests/doubles/MemoryLog.h"
#include "tests/doubles/PacedCaller.h"
#include "tests/doubles/ScriptedKeyboard.h"
#include "tests/support/TempBbs.h"

#include <memory>
#include <string>
#include <vector>

namespace menus {

enum class CallerKind { Ansi, Avatar, TextOnly };

// Five main entries, three infos, three adverts, distinct normal and lightbar colours.
[[nodiscard]] app::ControlSettings SampleControl();

// A menu entry, as a MAIN=, SUB= or BBS= line would give it.
void AddEntry(app::MenuTable& table, std::string label, std::string action);

// The same layout as a control file, for the readings that follow a command.
[[nodiscard]] std::string SampleControlFile();

class MenuRun {
public:
    explicit MenuRun(CallerKind kind = CallerKind::Ansi, const tools::FieldList& extra = {});

    // Start-up without the control-file reader, then MainFlow; the exit code.
    int Run(const std::vector<std::string>& arguments = {});

    // The caller's bytes drawn on a terminal, row r (from 1).
    [[nodiscard]] std::string CallerRow(int row) const;
    [[nodiscard]] std::string CallerAttribute(int column, int row) const;
    // The same as the caller's terminal showed it when the door began to read typed key `key`
    // (from 0); past the last key, at the end.
    [[nodiscard]] std::string CallerRowBefore(std::size_t key, int row) const;
    [[nodiscard]] std::string CallerAttributeBefore(std::size_t key, int column, int row) const;
    [[nodiscard]] std::string SentBefore(std::size_t key) const;
    // What was sent from the reading of key `from` to the reading of key `to`.
    [[nodiscard]] std::string SentBetween(std::size_t from, std::size_t to) const;
    [[nodiscard]] std::string Sent() const { return Link.SentText(); }
    // The menu stack's first entry in EXITINFO.BBS as written.
    [[nodiscard]] std::string ExitMenu(int entry) const;

    app::ControlSettings Control = SampleControl();
    // The local screen in its 50-row mode, as a host set up for long screens has it.
    bool TallScreen = false;
    support::TempBbs Bbs;
    platform::VirtualClock Clock;
    doubles::PacedCaller Link;
    doubles::ScriptedKeyboard Keyboard;
    doubles::MemoryLog Log;

private:
    std::unique_ptr<posix::PosixFileView> files;
    posix::PosixProcessRunner processes;
};

// The text as a terminal row shows it from that column on.
[[nodiscard]] inline std::string Pad(int column, const std::string& text) {
    return std::string(static_cast<std::size_t>(column - 1), ' ') + text;
}

// Keys as a caller's ANSI terminal sends them.
inline const std::string Up = "\x1b[A";
inline const std::string Down = "\x1b[B";
inline const std::string Enter = "\r";
inline const std::string Escape = "\x1b";

} // namespace menus
