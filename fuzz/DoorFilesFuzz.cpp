// The door's own reading of CONFIG.RA and EXITINFO.BBS through the file view, with files of any
// length and content: the run goes on with the image read, or ends with exit code 1 or 100.
#include "console/Console.h"
#include "door/ExitInfo.h"
#include "door/Session.h"
#include "fuzz/ScratchFolder.h"
#include "platform/Clock.h"
#include "platform/Platform.h"
#include "platform/ProgramExit.h"
#include "platform/posix/PosixFileView.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

const std::string& NodeFolder() {
    return fuzz::ScratchFolder("doorfilesfuzz");
}

void WriteFile(const std::string& name, const std::uint8_t* data, std::size_t size) {
    fuzz::WriteWholeFile(NodeFolder() + "/" + name, data, size);
}

} // namespace

// The first byte: bit 0 which file the data becomes (the other is whole and valid), bit 1 the
// spelling of EXITINFO.BBS on disk.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const bool fuzzConfig = (data[0] & 1) != 0;
    const std::string exitName = (data[0] & 2) != 0 ? "EXITINFO.BBS" : "exitinfo.bbs";
    std::filesystem::remove(NodeFolder() + "/EXITINFO.BBS");
    std::filesystem::remove(NodeFolder() + "/exitinfo.bbs");
    const std::uint8_t* body = data + 1;
    const std::size_t length = size - 1;
    const std::vector<std::uint8_t> config(door::HostConfigSize, 0x20);
    if (fuzzConfig) {
        WriteFile("CONFIG.RA", body, length);
        const std::vector<std::uint8_t> exitInfo(door::ExitInfoSize, 0x41);
        WriteFile(exitName, exitInfo.data(), exitInfo.size());
    } else {
        WriteFile("CONFIG.RA", config.data(), config.size());
        WriteFile(exitName, body, length);
    }

    posix::PosixFileView files(NodeFolder(), {});
    platform::VirtualClock clock;
    platform::Host = platform::Platform{};
    platform::Host.Files = &files;
    platform::Host.Time = &clock;
    platform::Host.Options.DelayUnit = std::chrono::milliseconds(0);
    platform::Host.Environment.Entries = {"RA=" + NodeFolder()};
    console::InitConsole();
    const std::size_t needed = fuzzConfig ? door::HostConfigSize : door::ExitInfoSize;
    int code = -1;
    try {
        door::InitDoorSession();
        door::ReadExitInfo("");
    } catch (const platform::ProgramExit& exit) {
        code = exit.Code;
    }
    if (length < needed) {
        if (code != 100) {
            std::abort(); // a short file is a short read
        }
    } else if (code != -1) {
        std::abort();
    } else if (fuzzConfig ? !std::equal(body, body + needed, door::Session.Config.begin())
                          : !std::equal(body, body + needed, door::Session.ExitRecord.begin())) {
        std::abort(); // the image is the file's first bytes, unchanged
    }
    platform::Host = platform::Platform{};
    return 0;
}
