#include "app/Settings.h"

#include "app/ControlFile.h"
#include "app/LightbarState.h"
#include "app/StartUp.h"
#include "console/Console.h"
#include "door/DropFiles.h"
#include "door/ExitInfo.h"
#include "door/HostPaths.h"
#include "door/Link.h"
#include "door/Session.h"
#include "platform/Platform.h"

#include <array>
#include <string>

namespace app {

ControlSettings Control;
door::ModemSettings Modem{};
ControlFileNotes ControlNotes;

namespace {

using door::Session;
using platform::Host;

constexpr std::string_view ControlFileName = "TREVLN!.CTL";

// A line for the sysop in light red, kept in the log as well, with what a sysop on this host
// needs to act on it.
void TellSysop(std::string_view message, std::string_view detail = {}) {
    console::SetTextAttribute(12);
    console::WriteRun(message);
    console::WriteText("\r\n");
    platform::LogEvent(std::string(message) + (detail.empty() ? "" : " - " + std::string(detail)));
}

// "/srv/bbs (RA) nor in /srv/bbs/node1 (the current directory)", where a file was looked for.
std::string HomeThenCurrent() {
    return door::RealPath(Session.HomeDir.Empty() ? "." : Session.HomeDir.View()) +
           " (RA) nor in " + door::RealPath(".") + " (the current directory)";
}

void ReadModemSettings() {
    Modem.fill(0);
    std::string path = Session.HomeDir.Str() + "MODEM.RA";
    bool found = door::FileExists(path);
    if (!found) {
        path = "MODEM.RA";
        found = door::FileExists(path);
    }
    if (found) {
        door::ReadWholeFile(Modem, path);
        return;
    }
    TellSysop("! MODEM.RA NOT FOUND",
              "no MODEM.RA in " + HomeThenCurrent() +
                  ", so every start waits for this beep: make one with "
                  "trevolan-hostfile create MODEM.RA comport=1 speed=38400");
    console::Tone(1000);
    door::RetraceDelay(20);
    console::Silence();
}

// The line code holds no speed above 38400; a faster line asks for the fastest it names.
[[nodiscard]] std::uint16_t LineSpeed(std::int32_t portSpeed) {
    if (portSpeed <= 0) {
        return 0;
    }
    if (portSpeed > 65535) {
        return 57600;
    }
    return static_cast<std::uint16_t>(portSpeed);
}

void OpenCallerLink() {
    const std::uint8_t comPort = base::Get(Modem, door::ModemField::ComPort);
    if (comPort > 0) {
        Session.CommPort = static_cast<std::uint8_t>(comPort - 1);
    }
    if (!door::FossilInit(Session.CommPort)) {
        Session.Baud = 0;
    }
    if (Session.Baud > 0) {
        Session.RemoteActive = 1;
        door::SetLineParameters(
            Session.CommPort, LineSpeed(base::Get(Modem, door::ModemField::PortSpeed)), 8, 'N', 1);
    }
}

void SetScreenHeight() {
    const std::uint8_t mode = base::Get(Session.Config, door::ConfigField::ScreenLinesMode);
    if (mode == 2 || (mode == 0 && base::Get(Session.User, door::UserField::ScreenLength) > 25)) {
        console::SetTextMode(console::ColourText80 + console::Font8x8);
    }
}

// Closes the control file however the reading ends.
class OpenedFile {
public:
    explicit OpenedFile(int fileHandle) : handle(fileHandle) {}
    ~OpenedFile() {
        if (handle >= 0) {
            (void)Host.Files->CloseForReading(handle);
        }
    }
    OpenedFile(const OpenedFile&) = delete;
    OpenedFile& operator=(const OpenedFile&) = delete;

    [[nodiscard]] int Handle() const { return handle; }
    [[nodiscard]] platform::FileResult Close() {
        const int h = handle;
        handle = -1;
        return Host.Files->CloseForReading(h);
    }

private:
    int handle;
};

// The control file at path: the current directory's when it has one, else RA's.
void ReadControlFile(const std::string& path) {
    ControlNotes = ControlFileNotes{};
    ControlNotes.Path = path;
    ControlReading& reading = ControlNotes.Reading;
    BeginReading(Control, reading);
    int handle = -1;
    if (!Host.Files->OpenForReading(path, handle).Ok()) {
        door::FatalError(1, "! ERROR ALLOCATING " + door::UpperCase(path),
                         door::WhyNotOpened(path));
    }
    OpenedFile file(handle);
    // Only for the log line of an I/O error: how far the reading came, of how much.
    const auto size = [&path] {
        const auto found = Host.Files->Search(path, platform::Attr::AnyEntry);
        return found.empty() ? std::size_t{0} : static_cast<std::size_t>(found.front().Size);
    };
    std::size_t done = 0;
    // Read in pieces: a control file of any size, or a binary one, costs one small buffer.
    std::array<std::uint8_t, 4096> buffer{};
    for (;;) {
        std::size_t got = 0;
        if (auto read = Host.Files->ReadPiece(file.Handle(), buffer, got); !read.Ok()) {
            read.Transferred += done;
            door::IoErrorExit(read, "reading", path, size());
        }
        done += got;
        if (got == 0) {
            EndReading(Control, reading);
            break;
        }
        if (!FeedControlBytes(Control, reading, std::span(buffer).first(got))) {
            break;
        }
    }
    if (auto closed = file.Close(); !closed.Ok()) {
        closed.Transferred = done;
        door::IoErrorExit(closed, "closing", path, size());
    }
    Lightbar.PreviousSelection = 1;
    const std::string where = door::RealPath(path);
    for (const auto& notice : reading.Notices) {
        TellSysop(notice, "in " + where);
    }
    // Only the log: the local screen shows what the door has always shown.
    for (const std::string& line : PassedOverLines()) {
        platform::LogEvent(line);
    }
    if (const std::string_view invalid = FirstInvalidSetting(Control, reading); !invalid.empty()) {
        door::FatalError(1, invalid, "in " + where + ": " + WhyInvalid(Control, reading));
    }
}

} // namespace

void LoadSettings() {
    console::SetTextAttribute(7);
    door::ReadExitInfo("");
    door::TakeDropFile();
    // A sysop who runs the door by hand on a terminal gets it as the local screen from here on.
    platform::NoteCallerKnown(Session.Baud != 0);
    ReadModemSettings();
    const bool inCurrent = door::FileExists(ControlFileName);
    if (!inCurrent && !door::FileExists(Session.HomeDir.Str() + std::string(ControlFileName))) {
        door::FatalError(
            1, "! TREVLN!.CTL MISSING",
            "no TREVLN!.CTL in " + door::RealPath(".") + " (the current directory) nor in " +
                door::RealPath(Session.HomeDir.Empty() ? "." : Session.HomeDir.View()) +
                " (RA): put the door's control file in one of them");
    }
    OpenCallerLink();
    RequireCallerOnRemoteLink();
    // A local session that nobody can see or type into would wait for ever.
    if (Session.RemoteActive == 0 && platform::Host.SysopScreenProblem) {
        if (const std::string stop = platform::Host.SysopScreenProblem(); !stop.empty()) {
            platform::Host.FailureShownNowhere = true;
            door::FatalError(1, stop);
        }
    }
    SetScreenHeight();
    ReadControlFile(inCurrent ? std::string(ControlFileName)
                              : Session.HomeDir.Str() + std::string(ControlFileName));
}

std::vector<std::string> PassedOverLines(std::string_view leaveOut) {
    std::vector<std::string> lines;
    if (ControlNotes.Path.empty()) {
        return lines;
    }
    const std::string where = "control file " + door::RealPath(ControlNotes.Path) + ": ";
    for (const auto& passed : ControlNotes.Reading.Passed) {
        if (std::string what = DescribePassedLine(passed);
            leaveOut.find(what) == std::string_view::npos) {
            lines.push_back(where + what);
        }
    }
    if (ControlNotes.Reading.PassedLeftOut != 0) {
        lines.push_back(where + std::to_string(ControlNotes.Reading.PassedLeftOut) +
                        " more lines passed over");
    }
    return lines;
}

std::string NoEntriesDetail(std::string_view key) {
    std::string text = door::RealPath(ControlNotes.Path) + " has no " + std::string(key) +
                       " line with a \"#\" between its label and its action";
    text += MeantLines(ControlNotes.Reading, key);
    if (ControlNotes.Reading.Finished) {
        text += "; the reading ended at line " + std::to_string(ControlNotes.Reading.LineNumber) +
                ", the " + std::to_string(LastAdvert) + "th BBS= entry, and reads no line after it";
    }
    return text;
}

} // namespace app
