#include "door/ExitInfo.h"

#include "console/Console.h"
#include "door/HostPaths.h"
#include "door/Session.h"
#include "platform/Platform.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace door {

using base::Get;
using base::Set;

void ReadExitInfo(std::string_view dir) {
    const std::string path = std::string(dir) + "exitinfo.bbs";
    // Emptied before the search, so a run that finds no file leaves WriteExitInfo without a
    // target.
    Session.ExitInfoHostPath.clear();
    if (FileExists(path)) {
        // Looked up once, so that the write-back replaces this very file and no other spelling.
        const auto hostPath = platform::Host.Files->HostPath(path);
        if (hostPath) {
            platform::Host.Files->RemoveStaleTemporaries(*hostPath);
        }
        ReadWholeFile(Session.ExitRecord, path);
        Session.ExitInfoHostPath = hostPath.value_or(std::string{});
        // The copy comes before the lines below, which read ScreenLength and Attribute from
        // Session.User. WriteExitInfo writes ExitRecord, so a change made to Session.User alone
        // does not reach the file.
        const auto user = Get(Session.ExitRecord, ExitField::UserData);
        std::copy(user.begin(), user.end(), Session.User.begin());
        Session.ScreenLength = Get(Session.User, UserField::ScreenLength);
        Session.TimeLeft = Get(Session.ExitRecord, ExitField::MinutesLeft);
        Session.Iemsi = Get(Session.ExitRecord, ExitField::IemsiSession);
        Session.Ansi = BitIsSet(Get(Session.User, UserField::Attribute), 3) ? 1 : 0;
        Session.Avatar = Get(Session.ExitRecord, ExitField::AvatarCapable);
        Session.Rip = Get(Session.ExitRecord, ExitField::RipCapable);
        Session.Baud = Get(Session.ExitRecord, ExitField::CallerBaud);
        Session.ErrorFree = Get(Session.ExitRecord, ExitField::ErrorCorrected);
        // Rip has no part in this: with Ansi 0, Avatar 0 and Rip 1, TextOnly is 1, yet
        // ScreenVariants still starts with ".RIP".
        Session.TextOnly = (Session.Ansi == 0 && Session.Avatar == 0) ? 1 : 0;
        // The lockout's guess at the caller's USERS.BBS record, checked against the name there.
        Session.UserRecordNo = Get(Session.ExitRecord, ExitField::UserRecordIndex);
        return;
    }
    platform::LogEvent("! EXITINFO.BBS NOT FOUND - no EXITINFO.BBS in " + RealPath(".") +
                       " (the current directory): the host writes it into the node directory "
                       "it runs the door in; without it the caller is taken as \"Sysop\", local, "
                       "and nothing is written back");
    console::SetTextAttribute(12);
    console::WriteText("! EXITINFO.BBS NOT FOUND\r\n");
    console::Tone(1000);
    RetraceDelay(20);
    console::Silence();
    console::SetTextAttribute(7);

    // Keeps DefaultsInUse true even after another name and location replace the two set below.
    Session.ExitInfoMissing = 1;
    Set(Session.User, UserField::Name, "Sysop");
    Set(Session.User, UserField::Location, "This BBS");
    Set(Session.User, UserField::Security, 100);
    Session.TimeLeft = 60;
    Session.Iemsi = 0;
    Session.ScreenLength = 24;
    Session.Ansi = 1;
    Session.TextOnly = 0;
    Session.Baud = 0;
}

// The name and location count even when a file was read: a record whose caller is "Sysop" is not
// written back.
bool DefaultsInUse() {
    return Session.ExitInfoMissing != 0 || Get(Session.User, UserField::Name) == "Sysop" ||
           Get(Session.User, UserField::Location) == "This BBS";
}

namespace {

// The record, then whatever the host keeps after it in the file as it is now: some hosts add data
// of their own past the 2363 bytes, and it goes back unchanged. A file that is gone has nothing
// to keep; one that cannot be read again ends the run before anything is replaced, as a failed
// write does, so that the host's bytes are never dropped unsaid.
std::vector<std::uint8_t> RecordAndHostTail() {
    std::vector<std::uint8_t> bytes(Session.ExitRecord.begin(), Session.ExitRecord.end());
    std::vector<std::uint8_t> old;
    const std::string& path = Session.ExitInfoHostPath;
    const auto read = platform::Host.Files->ReadAll(path, old);
    if (read.Failed == platform::FileResult::Stage::Open &&
        read.Error != platform::DosError::FileNotFound) {
        FatalError(1, "! ERROR WRITING EXITINFO!",
                   path + " could not be read again (DOS error " + std::to_string(read.Error) +
                       ") for the bytes the host keeps after the record; nothing was written");
    }
    if (read.Failed == platform::FileResult::Stage::Transfer) {
        IoErrorExit(read, "reading", path, Session.ExitRecord.size());
    }
    if (read.Ok() && old.size() > bytes.size()) {
        bytes.insert(bytes.end(), old.begin() + static_cast<std::ptrdiff_t>(bytes.size()),
                     old.end());
    }
    return bytes;
}

} // namespace

void WriteExitInfo(std::string_view dir) {
    (void)dir; // the file read from dir is the one written
    if (DefaultsInUse() || Session.ExitInfoHostPath.empty()) {
        return;
    }
    const std::vector<std::uint8_t> bytes = RecordAndHostTail();
    const auto result = platform::Host.Files->ReplaceHostFile(Session.ExitInfoHostPath, bytes);
    if (result.Failed == platform::FileResult::Stage::Open) {
        FatalError(1, "! ERROR WRITING EXITINFO!",
                   Session.ExitInfoHostPath + " could not be replaced (DOS error " +
                       std::to_string(result.Error) +
                       "): the door writes a new file beside it and renames it over the old "
                       "one, so the file and its directory must be writable by the door's user");
    }
    if (!result.Ok()) {
        IoErrorExit(result, "writing", Session.ExitInfoHostPath, bytes.size());
    }
}

} // namespace door
