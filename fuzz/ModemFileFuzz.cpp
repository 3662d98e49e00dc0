// MODEM.RA of any length and content, read by the door's settings through the real file view:
// a short file ends the run with 100, a whole one is kept byte for byte and sets the caller's
// port and line from its fields.
#include "app/Settings.h"
#include "app/StartUp.h"
#include "console/Console.h"
#include "door/HostRecords.h"
#include "door/Link.h"
#include "door/Session.h"
#include "fuzz/ScratchFolder.h"
#include "platform/Clock.h"
#include "platform/Platform.h"
#include "platform/ProgramExit.h"
#include "platform/posix/PosixFileView.h"
#include "tests/doubles/LoopbackLink.h"
#include "tools/hostfile/HostFiles.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

const std::string& NodeFolder() {
    return fuzz::ScratchFolder("modemfilefuzz");
}

void WriteFile(const std::string& name, const std::uint8_t* data, std::size_t size) {
    fuzz::WriteWholeFile(NodeFolder() + "/" + name, data, size);
}

void WriteHostFile(tools::HostFileKind kind, const tools::FieldList& fields,
                   const std::string& name) {
    std::vector<std::uint8_t> image;
    if (!tools::BuildHostFile(kind, {fields}, image).empty()) {
        std::abort();
    }
    WriteFile(name, image.data(), image.size());
}

// Everything but MODEM.RA, whole and valid: a caller on line, so that the line is set.
bool WriteNode() {
    WriteHostFile(tools::HostFileKind::Config, {{"textfiles", "TXT\\"}, {"userbase", ""}},
                  "CONFIG.RA");
    WriteHostFile(tools::HostFileKind::ExitInfo,
                  {{"name", "Joe Caller"}, {"baud", "38400"}, {"ansi", "1"}}, "EXITINFO.BBS");
    const std::string control = "SubWindow=10\r\nAddsWindow=10\r\n";
    fuzz::WriteWholeFile(NodeFolder() + "/TREVLN!.CTL", control);
    return true;
}

// Speeds the line code names; any other sets the line all the same, at a speed of its own choosing.
constexpr std::array<std::int32_t, 8> NamedSpeeds{300, 600, 1200, 2400, 4800, 9600, 19200, 38400};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    [[maybe_unused]] static const bool written = WriteNode();
    WriteFile("MODEM.RA", data, size);

    posix::PosixFileView files(NodeFolder(), {});
    platform::VirtualClock clock;
    doubles::LoopbackLink link;
    app::ResetAllState();
    platform::Host = platform::Platform{};
    platform::Host.Files = &files;
    platform::Host.Time = &clock;
    platform::Host.Link = &link;
    platform::Host.Options.DelayUnit = std::chrono::milliseconds(0);
    platform::Host.Environment.Entries = {"RA=" + NodeFolder()};
    int code = -1;
    try {
        console::InitConsole();
        door::InitDoorSession();
        app::LoadSettings();
    } catch (const platform::ProgramExit& exit) {
        code = exit.Code;
    }
    platform::Host = platform::Platform{};

    if (size < door::ModemSettingsSize) {
        if (code != 100) {
            std::abort(); // a short file is a short read
        }
        return 0;
    }
    if (code != -1 || !std::equal(data, data + door::ModemSettingsSize, app::Modem.begin())) {
        std::abort(); // a whole file is read and kept as it is
    }
    const std::uint8_t port = base::Get(app::Modem, door::ModemField::ComPort);
    if (port > 0 && door::Session.CommPort != port - 1) {
        std::abort();
    }
    const std::int32_t speed = base::Get(app::Modem, door::ModemField::PortSpeed);
    if (speed <= 0 ? !link.LineCodes.empty() : link.LineCodes.size() != 1) {
        std::abort(); // the line is set once, and only for a speed
    }
    if (std::find(NamedSpeeds.begin(), NamedSpeeds.end(), speed) != NamedSpeeds.end() &&
        link.LineCodes.front() != door::LineCode(static_cast<std::uint16_t>(speed), 8, 'N', 1)) {
        std::abort();
    }
    return 0;
}
