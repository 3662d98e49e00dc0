// The whole door run in-process on the sample BBS, from start-up to its exit code: menus,
// browsers, prompts, screens, chat and hot-keys, over a paced caller, scripted sysop keys and a
// virtual clock. Whatever the input, the run ends (the caller hangs up once it has typed
// everything, and the clock bounds the rest) with an exit code the door documents, EXITINFO.BBS
// and USERS.BBS are each the old file or a whole new one, and nothing is left beside them. The
// host files are held in memory, and no wait takes real time: a run is processor time alone.
#include "app/Settings.h"
#include "base/ScanCodes.h"
#include "door/HostRecords.h"
#include "fuzz/ScratchFolder.h"
#include "platform/Clock.h"
#include "platform/CommandLine.h"
#include "platform/posix/PosixProcessRunner.h"
#include "tests/doubles/MemoryFileView.h"
#include "tests/doubles/MemoryLog.h"
#include "tests/doubles/PacedCaller.h"
#include "tests/doubles/ScriptedKeyboard.h"
#include "tests/support/InProcessDoor.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Sections of the input are separated by this line.
constexpr std::string_view Separator = "\n#-#\n";

// The host files a patch may change, in the order a patch's first byte names them.
constexpr std::array<const char*, 5> PatchedFiles{"EXITINFO.BBS", "USERS.BBS", "CONFIG.RA",
                                                  "MODEM.RA", "TREVLN!.CTL"};

// Far beyond any run that ends as it should: the caller hangs up within seconds of virtual time
// once its keys are read, and an idle caller is cut off after ten minutes.
constexpr std::chrono::microseconds RunBound = 6h;
// Keyboard polls after the sysop's last key at which the sysop ends the run: as long as a caller
// who has typed everything waits before hanging up (the keyboard is polled about twice a pass).
constexpr int LocalSessionEnd = 600;

struct SampleNode {
    std::string Dir;
    // Every file of the node, read once; each run starts from a copy, which shares the bytes
    // until the run writes a file.
    doubles::MemoryFileView View{"/", {}};
    std::array<std::vector<std::uint8_t>, PatchedFiles.size()> Files;
};

// The sample BBS, its host files made by the host-file tool for a caller on line.
const SampleNode& Sample() {
    static const SampleNode* node = [] {
        auto* n = new SampleNode;
        n->Dir = fuzz::ScratchFolder("wholerunfuzz") + "/node";
        const std::string make = std::string("'") + TREVOLAN_SOURCE_DIR + "/demo/make-node' '" +
                                 TREVOLAN_HOSTFILE_BINARY + "' '" + n->Dir + "' 38400";
        if (std::system(make.c_str()) != 0) {
            std::abort();
        }
        n->View = doubles::MemoryFileView(n->Dir, {});
        n->View.Load(n->Dir);
        for (std::size_t i = 0; i < PatchedFiles.size(); ++i) {
            n->Files[i] = n->View.Bytes(n->Dir + "/" + PatchedFiles[i]).value();
        }
        return n;
    }();
    return *node;
}

// Nothing the view holds now that it did not hold before: no temporary, nothing else. The view
// removes nothing, so a new entry makes it larger.
bool NothingNew(const doubles::MemoryFileView& before, const doubles::MemoryFileView& after) {
    return after.Entries().size() == before.Entries().size();
}

// The input cut at the separators: flags, control lines, patches, caller keys, sysop keys.
std::vector<std::string_view> Sections(std::string_view input) {
    std::vector<std::string_view> parts;
    for (std::size_t at; parts.size() < 4 && (at = input.find(Separator)) != std::string::npos;) {
        parts.push_back(input.substr(0, at));
        input.remove_prefix(at + Separator.size());
    }
    parts.push_back(input);
    parts.resize(5);
    return parts;
}

// Patches of four bytes: the file (bit 7: cut it there instead), the offset (16 bits, little
// end first, taken modulo the file's length), the new byte.
void ApplyPatches(std::array<std::vector<std::uint8_t>, PatchedFiles.size()>& files,
                  std::string_view patches) {
    for (std::size_t i = 0; i + 4 <= patches.size(); i += 4) {
        const auto which = static_cast<std::uint8_t>(patches[i]);
        auto& file = files[(which & 0x7F) % files.size()];
        if (file.empty()) {
            continue;
        }
        const std::size_t offset =
            (static_cast<std::uint8_t>(patches[i + 1]) |
             static_cast<std::size_t>(static_cast<std::uint8_t>(patches[i + 2])) << 8) %
            file.size();
        if ((which & 0x80) != 0) {
            file.resize(offset);
        } else {
            file[offset] = static_cast<std::uint8_t>(patches[i + 3]);
        }
    }
}

// Caller keys one byte each, except that ESC [ brings the byte after it along (a cursor key).
void TypeCallerKeys(doubles::PacedCaller& caller, std::string_view keys) {
    for (std::size_t i = 0; i < keys.size();) {
        const bool cursorKey = keys[i] == '\x1b' && i + 1 < keys.size() && keys[i + 1] == '[';
        const std::size_t n = cursorKey ? std::min<std::size_t>(3, keys.size() - i) : 1;
        caller.Type(std::string(keys.substr(i, n)));
        i += n;
    }
}

// Sysop keys three bytes each: the kind (a key, an extended key, Ctrl-Break), the code, and how
// many keyboard polls after the one before it arrives (in fours).
std::vector<doubles::ScriptedKey> SysopKeys(std::string_view keys) {
    std::vector<doubles::ScriptedKey> script;
    int at = 0;
    for (std::size_t i = 0; i + 3 <= keys.size(); i += 3) {
        const auto code = static_cast<std::uint8_t>(keys[i + 1]);
        at += 4 * static_cast<std::uint8_t>(keys[i + 2]);
        switch (static_cast<std::uint8_t>(keys[i]) % 3) {
        case 0: script.push_back(doubles::Key(code == 0 ? 1 : code, at)); break;
        case 1: script.push_back(doubles::ExtendedKey(code, at)); break;
        default: script.push_back(doubles::CtrlBreak(at)); break;
        }
    }
    return script;
}

// Commands are not run: a child of the fuzzer per input would be the fuzzer's undoing. Their
// streams are opened and closed for real.
class NoChildren final : public platform::ProcessRunner {
public:
    platform::OpenedStream OpenStream(std::string_view p, platform::StreamMode m) override {
        return real.OpenStream(p, m);
    }
    platform::OpenedStream OpenNullStream(platform::StreamMode m) override {
        return real.OpenNullStream(m);
    }
    void CloseStream(int descriptor) override { real.CloseStream(descriptor); }
    platform::ProcessEnd Run(const platform::ProcessRequest&) override {
        return {platform::ProcessEnd::Kind::Exited, 0};
    }

private:
    posix::PosixProcessRunner real;
};

// The codes the door documents: normal, fatal, lockout, carrier lost, Ctrl-Break, and the DOS
// numbers of a failed file operation.
bool DocumentedCode(int code) {
    constexpr std::array<int, 12> codes{0, 1, 2, 3, 4, 5, 6, 15, 100, 101, 103, 255};
    return std::find(codes.begin(), codes.end(), code) != codes.end();
}

// The old file, or a whole new one.
bool OldOrWhole(const std::vector<std::uint8_t>& before, const std::vector<std::uint8_t>& after,
                std::size_t wholeSize) {
    return after == before || after.size() == wholeSize;
}

// The same records, one of them (the caller's, locked out) changed at most.
bool OneRecordAtMost(const std::vector<std::uint8_t>& before,
                     const std::vector<std::uint8_t>& after) {
    if (after.size() != before.size()) {
        return false;
    }
    int changed = 0;
    for (std::size_t at = 0; at < before.size(); at += door::UserRecordSize) {
        const std::size_t end = std::min(before.size(), at + door::UserRecordSize);
        if (!std::equal(before.begin() + static_cast<long>(at),
                        before.begin() + static_cast<long>(end),
                        after.begin() + static_cast<long>(at))) {
            ++changed;
        }
    }
    return changed <= 1;
}

struct Tally {
    std::uint64_t Runs = 0;
    std::uint64_t MainMenu = 0;
    ~Tally() {
        if (Runs > 0) {
            std::fprintf(stderr, "WholeRunFuzz: %llu runs, %llu reached the main menu (%.1f%%)\n",
                         static_cast<unsigned long long>(Runs),
                         static_cast<unsigned long long>(MainMenu),
                         100.0 * static_cast<double>(MainMenu) / static_cast<double>(Runs));
        }
    }
};

Tally Counted;

} // namespace

// Byte 0: bit 0 runs the adverts alone (/A), bit 1 the bulletins alone (/B), bit 2 puts a sysop
// at the keyboard (as any sysop keys do). Then, each after a separator line: lines added to the
// sample's control file, host-file patches, the caller's keys, the sysop's keys.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const SampleNode& sample = Sample();
    const std::string_view input(static_cast<const char*>(static_cast<const void*>(data)), size);
    const auto flags = static_cast<std::uint8_t>(input[0]);
    const auto sections = Sections(input.substr(1));

    auto files = sample.Files;
    files[4].insert(files[4].end(), sections[0].begin(), sections[0].end());
    ApplyPatches(files, sections[1]);
    doubles::MemoryFileView view = sample.View;
    for (std::size_t i = 0; i < PatchedFiles.size(); ++i) {
        view.Put(sample.Dir + "/" + PatchedFiles[i], files[i]);
    }

    std::vector<std::string> arguments;
    if ((flags & 1) != 0) {
        arguments.emplace_back("/A");
    }
    if ((flags & 2) != 0) {
        arguments.emplace_back("/B");
    }
    platform::EnvironmentBlock environment{{"RA=" + sample.Dir, "PATH=/usr/bin:/bin"}};
    const auto parsed = platform::ParseCommandLine(arguments, environment);

    platform::VirtualClock clock;
    NoChildren processes;
    doubles::PacedCaller caller;
    caller.HangsUpAfterPolls = 300;
    TypeCallerKeys(caller, sections[2]);
    auto sysopKeys = SysopKeys(sections[3]);
    const int lastSysopKey = sysopKeys.empty() ? 0 : sysopKeys.back().AtPoll;
    // A local session has no caller to hang up: its sysop ends it with the exit hot-key at last.
    sysopKeys.push_back(doubles::ExtendedKey(base::ScanAltX, lastSysopKey + LocalSessionEnd));
    doubles::ScriptedKeyboard keyboard(sysopKeys);
    // Whoever types at the keyboard is there, and walks away a while after the last key.
    keyboard.SysopAtKeyboard = (flags & 4) != 0 || !sections[3].empty();
    keyboard.SysopLeavesAtPoll = lastSysopKey + 300;
    doubles::MemoryLog log;

    const int code = support::RunDoorInProcess(
        {&clock, &view, &processes, &caller, &keyboard, &log}, environment, parsed);

    if (clock.Now() > RunBound) {
        std::abort(); // the run hangs, however long the fuzzer would let it
    }
    if (!DocumentedCode(code)) {
        std::abort();
    }
    const auto exitInfo = view.Bytes(sample.Dir + "/EXITINFO.BBS");
    const auto users = view.Bytes(sample.Dir + "/USERS.BBS");
    if (!exitInfo || !users || !OldOrWhole(files[0], *exitInfo, door::ExitInfoSize) ||
        !OneRecordAtMost(files[1], *users)) {
        std::abort(); // a host file half-written, or gone
    }
    if (!NothingNew(sample.View, view)) {
        std::abort(); // a temporary, or anything else the run left behind
    }
    if (view.OpenFiles() != 0) {
        std::abort(); // a screen or the control file still open after the end
    }
    ++Counted.Runs;
    const auto& first = app::Control.MainTable.Entries[0].Label;
    const std::string_view sent(
        static_cast<const char*>(static_cast<const void*>(caller.Sent.data())), caller.Sent.size());
    if ((flags & 3) == 0 && app::Control.MainTable.Count > 0 && !first.View().empty() &&
        sent.find(first.View()) != std::string_view::npos) {
        ++Counted.MainMenu;
    }
    // The state the run built goes now, not at the next run's start: a run then frees all it
    // allocates, and the fuzzer need not run it again to look for a leak.
    support::ResetEverything();
    return 0;
}
