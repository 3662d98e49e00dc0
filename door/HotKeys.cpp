#include "door/HotKeys.h"

#include "base/ScanCodes.h"
#include "console/AnsiRenderer.h"
#include "console/Console.h"
#include "door/Chat.h"
#include "door/FileDisplay.h"
#include "door/HostPaths.h"
#include "door/Input.h"
#include "door/Link.h"
#include "door/Output.h"
#include "door/Session.h"
#include "door/StatusLine.h"
#include "door/SysopShell.h"
#include "platform/Platform.h"
#include "platform/ProgramExit.h"

#include <chrono>
#include <string>
#include <vector>

namespace door {

using base::Get;
using base::Set;

namespace {

constexpr std::uint16_t MostMinutes = 999;

[[nodiscard]] std::string CallerName() {
    return Get(Session.User, UserField::Name);
}

// Setting the current mode again: the screen cleared, the whole screen the window, the
// attribute its start value.
void ResetLocalTextMode() {
    console::SetTextMode(console::CurrentMode());
}

void ChatSequence() {
    const int column = console::WhereX();
    const int row = console::WhereY();
    SaveLocalScreen();
    SysopChat();
    RestoreLocalScreen();
    MoveCursor(static_cast<std::uint8_t>(column), static_cast<std::uint8_t>(row));
    console::GoToXY(column, row);
}

void ChangeTimeLeft(int change) {
    const std::uint16_t before = Session.TimeLeft;
    if (change > 0 && Session.TimeLeft < MostMinutes) {
        ++Session.TimeLeft;
    } else if (change < 0 && Session.TimeLeft > 0) {
        --Session.TimeLeft;
    }
    platform::LogEvent(std::string("sysop hot-key ") + (change > 0 ? "PgUp" : "PgDn") +
                       ": time left " + std::to_string(before) + " -> " +
                       std::to_string(Session.TimeLeft) +
                       (Session.TimeLeft == 1 ? " minute" : " minutes"));
    DrawStatusLine();
}

// The caller's name as USERS.BBS stores it: the length byte and the characters.
std::vector<std::uint8_t> StoredName() {
    const std::string name = CallerName();
    std::vector<std::uint8_t> key;
    key.push_back(static_cast<std::uint8_t>(name.size()));
    key.insert(key.end(), name.begin(), name.end());
    return key;
}

// While a screen file is shown, the door's output reaches the caller only and the renderer is
// in the file's state (its colour, perhaps half a sequence). A hot-key acts on a local screen
// that is on and a renderer at rest, as the sysop must see what it does; afterwards the file
// goes on locally as it was.
class LocalScreenOn {
public:
    LocalScreenOn()
        : suppressed(Session.LocalSuppressed), attribute(console::TextAttribute()),
          renderer(console::Renderer) {
        if (suppressed != 0) {
            Session.LocalSuppressed = 0;
            console::Renderer.RenderState = console::RenderStateId::Text;
            console::Renderer.RenderParamCount = 0;
            console::Renderer.RenderReverse = false;
        }
    }
    ~LocalScreenOn() {
        if (suppressed != 0) {
            Session.LocalSuppressed = suppressed;
            console::SetTextAttribute(attribute);
            console::Renderer.RenderState = renderer.RenderState;
            console::Renderer.RenderParams = renderer.RenderParams;
            console::Renderer.RenderParamCount = renderer.RenderParamCount;
            console::Renderer.RenderText = renderer.RenderText;
            console::Renderer.QuoteChar = renderer.QuoteChar;
            console::Renderer.RenderReverse = renderer.RenderReverse;
        }
    }
    LocalScreenOn(const LocalScreenOn&) = delete;
    LocalScreenOn& operator=(const LocalScreenOn&) = delete;

private:
    std::uint8_t suppressed;
    std::uint8_t attribute;
    console::RendererState renderer;
};

} // namespace

void LogHotKey(std::string_view what) {
    platform::LogEvent("sysop hot-key " + std::string(what));
}

void EditSecurityLogged() {
    const std::uint16_t before = Get(Session.User, UserField::Security);
    EditSecurity();
    LogHotKey("Alt-S: security " + std::to_string(before) + " -> " +
              std::to_string(Get(Session.User, UserField::Security)));
}

bool TakenByHotKey(std::uint8_t key) {
    // The local keyboard gives 0 only as an extended key's first half; with hot-keys on, GetKey
    // has read its scan code and acted on it.
    return key == 0 && Session.LastKeyLocal != 0 && Session.HotKeysEnabled != 0;
}

void ActOnHotKey(std::uint8_t scan) {
    const LocalScreenOn localScreen;
    const bool haveCaller = !CallerName().empty();
    switch (scan) {
    case base::ScanAltS:
        if (haveCaller) {
            EditSecurityLogged();
        }
        return;
    case base::ScanAltH:
        LogHotKey("Alt-H: caller hung up");
        platform::Host.SysopEnd = "the sysop hung up the caller";
        DropDtr();
        ResetLocalTextMode();
        platform::EndProgram(0);
    case base::ScanAltJ:
        LogHotKey("Alt-J: sysop shell");
        if (!SysopTerminalAvailable()) {
            SysopShell(); // says why nothing runs, and leaves both screens as they are
            return;
        }
        SaveLocalScreen();
        SysopShell();
        RestoreLocalScreen();
        return;
    case base::ScanAltL:
        if (haveCaller) {
            platform::LogEvent("sysop hot-key Alt-L: caller locked out");
            LockOutCaller();
        }
        return;
    case base::ScanAltX:
        platform::LogEvent("sysop hot-key Alt-X: exit, caller left on line");
        ResetLocalTextMode();
        console::SetTextAttribute(7);
        console::ClearWindow();
        console::WriteText("\xFE EXITING...\r\n");
        platform::EndProgram(0);
    case base::ScanAltC:
        platform::LogEvent("sysop hot-key Alt-C: chat");
        ChatSequence();
        platform::LogEvent("sysop chat ended");
        return;
    case base::ScanPgUp:
        if (haveCaller) {
            ChangeTimeLeft(+1);
        }
        return;
    case base::ScanPgDn:
        if (haveCaller) {
            ChangeTimeLeft(-1);
        }
        return;
    default: return;
    }
}

namespace {

// An entry is there, but no regular file (directory, FIFO, device).
bool NotAFile(const std::string& path) {
    const auto found = platform::Host.Files->Search(path, platform::Attr::AnyEntry);
    return found.size() == 1 && (found.front().Attributes & platform::Attr::Archive) == 0;
}

// How long the lockout waits for another program to let go of the caller's record, and how often
// it tries: the lock is never waited for inside the file system, so that a hang-up or a lost
// carrier ends the wait at once, and ten tries a second cost next to nothing.
constexpr std::chrono::seconds RecordLockPatience{10};
constexpr std::chrono::milliseconds RecordLockRetry{100};

// The caller's record rewritten, waiting for its lock as every wait of the door waits. A record
// still held at the end ends the lockout unwritten, with the line dropped as the lockout drops it
// and exit code 1: 5 would tell the host that the caller is locked out.
platform::RecordRewrite RewriteCallersRecord(const std::string& users) {
    const Deadline giveUp = Now() + RecordLockPatience;
    for (Deadline next = Now();;) {
        platform::RecordRewrite rewrite = platform::Host.Files->RewriteRecord(
            users, Session.UserRecordNo, StoredName(), Session.User);
        if (rewrite.Result.Failed != platform::FileResult::Stage::Held || !rewrite.Record) {
            return rewrite;
        }
        if (Now() >= giveUp) {
            const std::string held = "lockout: " + users + " record " +
                                     std::to_string(*rewrite.Record) +
                                     " is held by another process";
            platform::LogEvent(held);
            DropDtr();
            platform::NoteFailure(1, held);
            console::SetTextAttribute(12);
            console::WriteText(held + "\r\n");
            platform::EndProgram(1);
        }
        // A serial line's carrier is known only by asking; the sleep ends the run for a caller
        // known to be gone.
        (void)RemoteKeyWaiting();
        next += RecordLockRetry;
        SleepUntil(next);
    }
}

// Why the door may not write USERS.BBS, or empty: read-only (DOS refuses such a file to a
// writer, whoever asks), or refused by the system (access denied).
std::string NotWritable(const std::string& users, const platform::FileResult& result) {
    const auto found = platform::Host.Files->Search(users, platform::Attr::AnyEntry);
    if (found.size() == 1 && (found.front().Attributes & platform::Attr::ReadOnly) != 0) {
        return RealPath(users) + " is read-only";
    }
    if (result.Error == platform::DosError::AccessDenied) {
        return RealPath(users) + " cannot be written by this user (access denied)";
    }
    return {};
}

// Nothing was written: exit code 5 would tell the host that the caller is locked out. The caller
// is neither shown the lockout nor hung up.
[[noreturn]] void UserFileRefused(const std::string& users, const std::string& why) {
    FatalError(1, "! ERROR ALLOCATING " + UpperCase(users),
               why + ": the lockout rewrites the caller's record in place, so USERS.BBS must be "
                     "writable by the door's user; nothing was written");
}

} // namespace

void LockOutCaller() {
    Set(Session.User, UserField::Security, 0);
    const std::string users = Get(Session.Config, ConfigField::UserBasePath) + "USERS.BBS";
    std::string notWritten;
    if (Session.ExitInfoMissing != 0) {
        // The stand-in of a run without EXITINFO.BBS is nobody's record, and its name is
        // usually the sysop's own: a sysop trying the door by hand keeps the BBS.
        platform::LogEvent("lockout: no EXITINFO.BBS, so no record of " + users + " is written");
        notWritten = "Lockout: no EXITINFO.BBS, no USERS.BBS record written";
    } else {
        if (const std::string why = NotWritable(users, {}); !why.empty()) {
            UserFileRefused(users, why);
        }
        const platform::RecordRewrite rewrite = RewriteCallersRecord(users);
        if (!rewrite.Result.Ok()) {
            platform::LogEvent("lockout: " + users + " could not be written");
            const bool opening = rewrite.Result.Failed == platform::FileResult::Stage::Open;
            // A directory or a FIFO in its place is refused with access denied, whose number is
            // the lockout's own exit code: the host would read a lockout that never happened.
            if (opening && NotAFile(users)) {
                FatalError(1, "! ERROR ALLOCATING " + UpperCase(users),
                           WhyNotOpened(users) +
                               "; CONFIG.RA's user base path names the directory of USERS.BBS");
            }
            if (const std::string why = NotWritable(users, rewrite.Result); !why.empty()) {
                UserFileRefused(users, why);
            }
            IoErrorExit(rewrite.Result, opening ? "opening" : "writing", users,
                        Session.User.size());
        }
        if (rewrite.Record) {
            platform::LogEvent("lockout: " + users + " record " + std::to_string(*rewrite.Record) +
                               " (" + CallerName() + ") security 0");
        } else {
            platform::LogEvent("lockout: no record of " + CallerName() + " in " + users +
                               ", nothing written");
            notWritten = "Lockout: no record of " + CallerName() + " in USERS.BBS, none written";
        }
    }

    const std::string textFiles = Get(Session.Config, ConfigField::TextFilesPath);
    if (FileExists(textFiles + "LOCKOUT.A??")) {
        if (const std::string missing = LockoutScreenProblem(); !missing.empty()) {
            platform::LogEvent("lockout: " + missing);
        }
        ShowTextFile("LOCKOUT");
    } else {
        platform::LogEvent("lockout: " + LockoutScreenProblem());
        MoveCursor(0, 0);
        SetForeground(12);
        SendLine("YOU ARE LOCKED OUT OF THIS BBS!");
    }
    BeepCaller();
    if (!notWritten.empty()) {
        ShowStatusNotice(notWritten);
    }
    DropDtr();
    if (!notWritten.empty()) {
        // The caller is off the line as the sysop asked, but locked out of nothing: 5 would tell
        // the host otherwise.
        platform::LogEvent("lockout: nothing written, so exit code 1, not 5");
        platform::NoteFailure(1, notWritten);
        platform::EndProgram(1);
    }
    platform::EndProgram(5);
}

std::string LockoutScreenProblem() {
    const std::string textFiles = Get(Session.Config, ConfigField::TextFilesPath);
    const std::string where = RealPath(textFiles.empty() ? "." : textFiles);
    if (!FileExists(textFiles + "LOCKOUT.A??")) {
        return "no LOCKOUT.A?? in " + where +
               " (CONFIG.RA's text files path): the caller is sent only \"YOU ARE LOCKED OUT OF "
               "THIS BBS!\"";
    }
    std::string tried;
    for (const base::Text& variant : ScreenVariants(TextFilePath("LOCKOUT"))) {
        if (FileExists(variant.View())) {
            return {};
        }
        const std::string_view name = variant.View().substr(textFiles.size());
        if (tried.find(name) == std::string::npos) {
            tried += (tried.empty() ? "" : ", ") + std::string(name);
        }
    }
    return "the LOCKOUT screen in " + where + " has no variant for this caller's terminal (" +
           tried + " tried): the caller is sent nothing of the lockout";
}

std::string TextFilePath(std::string_view stem) {
    return Get(Session.Config, ConfigField::TextFilesPath) + std::string(stem);
}

void ShowTextFile(std::string_view stem) {
    std::uint8_t lastKey = 0;
    ShowFile(TextFilePath(stem), base::KeySet{}, base::KeySet{}, lastKey);
}

void BeepCaller() {
    if (Session.RemoteActive == 0) {
        console::WriteChar(7);
    }
    const std::uint8_t kept = Session.LocalSuppressed;
    Session.LocalSuppressed = 1;
    SendString("\a");
    Session.LocalSuppressed = kept;
}

} // namespace door
