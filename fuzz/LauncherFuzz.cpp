// The launcher's readers on any text: ExpandPath over a small node folder, ParseRedirections,
// the command processor from COMSPEC, SHELL and PATH, and a tail split into words. The first byte
// picks the reader.
#include "fuzz/ScratchFolder.h"
#include "launcher/Executor.h"
#include "launcher/LauncherState.h"
#include "launcher/PathExpansion.h"
#include "launcher/Redirection.h"
#include "launcher/Resolution.h"
#include "platform/Platform.h"
#include "platform/posix/PosixFileView.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace {

// A folder with a program, a batch file, a plain file and a subfolder, made once per process.
const std::string& NodeFolder() {
    static const bool made = [] {
        const std::string& d = fuzz::ScratchFolder("launcherfuzz");
        std::filesystem::create_directories(d + "/SUB/deeper");
        for (const char* name : {"PROG.EXE", "RUN.BAT", "notes.txt", "SUB/TOOL.COM", "shell"}) {
            std::ofstream(d + "/" + name) << "x";
        }
        std::filesystem::permissions(d + "/shell", std::filesystem::perms::owner_all);
        return true;
    }();
    (void)made;
    return fuzz::ScratchFolder("launcherfuzz");
}

std::vector<std::string> Lines(std::string_view text) {
    std::vector<std::string> lines(1);
    for (const char c : text) {
        if (c == '\n') {
            lines.emplace_back();
        } else {
            lines.back().push_back(c);
        }
    }
    return lines;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::string_view text(static_cast<const char*>(static_cast<const void*>(data + 1)),
                                size - 1);
    posix::PosixFileView files(NodeFolder(), {{'C', NodeFolder()}});
    platform::Host = platform::Platform{};
    platform::Host.Files = &files;
    launcher::ResetLauncherState();

    switch (data[0] % 4) {
    case 0: {
        launcher::PathParts parts;
        const std::int16_t result = launcher::ExpandPath(text, data[0] >> 7, parts);
        if (result < 0 && !parts.FullPath.Empty()) {
            std::abort(); // an error empties the full path
        }
        if (result >= 0 && parts.Directory.View().substr(0, 1) != "\\") {
            std::abort(); // a directory part starts at the root
        }
        break;
    }
    case 1: {
        base::Text tail(text);
        const std::size_t position = tail.View().find_first_of("<>");
        if (position == std::string_view::npos) {
            break;
        }
        launcher::RedirectionSet set;
        const base::Text before = tail;
        if (launcher::ParseRedirections(tail, position + 1, set)) {
            if (tail.View() != before.View().substr(0, position)) {
                std::abort(); // success cuts the tail before the first redirection
            }
        } else if (tail.View() != before.View()) {
            std::abort(); // failure leaves it whole
        }
        break;
    }
    case 2: {
        const auto lines = Lines(text);
        const char* names[] = {"COMSPEC=", "SHELL=", "PATH="};
        for (std::size_t i = 0; i < lines.size() && i < 3; ++i) {
            platform::Host.Environment.Entries.push_back(names[i] + lines[i]);
        }
        launcher::ResolveCommandProcessor();
        base::Text program(lines.size() > 3 ? lines[3] : std::string{});
        (void)launcher::ResolveProgram(program);
        break;
    }
    default: {
        std::size_t kept = 0;
        for (const auto& word : launcher::SplitWords(text)) {
            if (word.empty() && text.find('"') == std::string_view::npos) {
                std::abort(); // only quotes make an empty word
            }
            kept += word.size();
        }
        if (kept > text.size()) {
            std::abort();
        }
        break;
    }
    }
    platform::Host = platform::Platform{};
    return 0;
}
