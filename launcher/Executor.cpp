#include "launcher/Executor.h"

#include "base/BoundedString.h"
#include "launcher/CommandText.h"
#include "launcher/LauncherState.h"
#include "launcher/Redirection.h"
#include "launcher/Resolution.h"
#include "platform/Platform.h"
#include "platform/ProcessRunner.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace launcher {

std::vector<std::string> SplitWords(std::string_view tail) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    bool quoted = false;
    for (const char c : tail) {
        if (c == '"') {
            quoted = !quoted;
            inWord = true;
        } else if (IsBlank(c) && !quoted) {
            if (inWord) {
                words.push_back(word);
                word.clear();
                inWord = false;
            }
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord) {
        words.push_back(word);
    }
    return words;
}

namespace {

// The redirection files the door holds open for the child; closed on every way out.
class OpenStreams {
public:
    explicit OpenStreams(platform::ProcessRunner& processes) : runner(processes) {}
    ~OpenStreams() {
        for (const int fd : descriptors) {
            if (fd >= 0) {
                runner.CloseStream(fd);
            }
        }
    }
    OpenStreams(const OpenStreams&) = delete;
    OpenStreams& operator=(const OpenStreams&) = delete;

    // The DOS error code, or 0 when the stream is open (or not redirected).
    int Open(std::size_t stream, const std::optional<RedirectionName>& name, bool input) {
        if (!name || name->Name.Empty()) {
            return 0;
        }
        const platform::StreamMode mode = input          ? platform::StreamMode::Read
                                          : name->Append ? platform::StreamMode::Append
                                                         : platform::StreamMode::Replace;
        platform::OpenedStream opened;
        if (IsNullDevice(name->Name.View())) {
            opened = runner.OpenNullStream(mode);
        } else {
            const auto host = platform::Host.Files->HostPath(name->Name.View());
            if (!host) {
                return platform::DosError::PathNotFound;
            }
            opened = runner.OpenStream(*host, mode);
        }
        if (opened.Descriptor < 0) {
            return opened.Error;
        }
        descriptors[stream] = opened.Descriptor;
        return 0;
    }

    [[nodiscard]] int Descriptor(std::size_t stream) const { return descriptors[stream]; }

private:
    platform::ProcessRunner& runner;
    std::array<int, 3> descriptors{-1, -1, -1};
};

std::uint16_t Encode(const platform::ProcessEnd& end) {
    using Kind = platform::ProcessEnd::Kind;
    const auto low = static_cast<std::uint16_t>(end.Value & 0xFF);
    switch (end.How) {
    case Kind::Exited: return low;
    case Kind::Interrupted: return 0x0100;
    case Kind::Signalled: return static_cast<std::uint16_t>(0x0200 | low);
    case Kind::NotStarted: return static_cast<std::uint16_t>(0x0300 | low);
    }
    return static_cast<std::uint16_t>(0x0300 | low);
}

} // namespace

std::uint16_t RunSwapped(std::string_view program, std::string_view tail, std::uint16_t swapOptions,
                         const std::array<int, 3>& streams) {
    (void)swapOptions; // no swap medium here: see the header
    platform::ProcessRunner* runner = platform::Host.Processes;
    if (runner == nullptr) {
        return 0x0301; // nothing on this host can start a program
    }
    platform::FileView& files = *platform::Host.Files;

    RedirectionSet redirections;
    ResolveCommandProcessor();
    base::Text name = program;
    const int kind = ResolveProgram(name);
    if (kind <= NotFound) {
        return static_cast<std::uint16_t>(0x0200 - kind);
    }

    // The command processor's options and the batch file are arguments of their own, never read
    // for redirections or split again, whatever characters the file's host path holds.
    std::vector<std::string> arguments;
    base::Text commandTail = tail;
    if (kind == BatchFile || kind == CommandProcessorOnly) {
        if (Launcher.CommandProcessorPath.Empty()) {
            return 0x0207;
        }
        const std::string_view options = Launcher.CommandProcessorOptions.View();
        arguments = SplitWords(options);
        std::size_t used = options.size();
        if (kind == BatchFile) {
            // A POSIX shell runs a script named as its first operand and returns at its end, as
            // "/c" made COMMAND.COM do; the tail follows as the script's arguments.
            arguments.push_back(files.HostPath(name.View()).value_or(name.Str()));
            used += std::string_view("/c ").size() + name.Length() + 1;
        }
        // The whole rewritten tail keeps to 255 characters, as it did for COMMAND.COM.
        commandTail = tail.substr(0, 255 - std::min<std::size_t>(used, 255));
        name = Launcher.CommandProcessorPath.View();
    }

    if (const auto at = commandTail.View().find_first_of("<>"); at != std::string_view::npos) {
        if (!ParseRedirections(commandTail, at + 1, redirections)) {
            return 0x0600;
        }
    }

    OpenStreams opened(*runner);
    const std::array<const std::optional<RedirectionName>*, 3> slots{
        &redirections.Input, &redirections.Output, &redirections.Error};
    platform::ProcessRequest request;
    for (std::size_t i = 0; i < slots.size(); ++i) {
        if (const int error = opened.Open(i, *slots[i], i == 0); error != 0) {
            return static_cast<std::uint16_t>(0x0600 | (error & 0xFF));
        }
        request.Streams[i] = opened.Descriptor(i) >= 0 ? opened.Descriptor(i) : streams[i];
    }

    const auto programPath = files.HostPath(name.View());
    if (!programPath) {
        return 0x0300 | platform::DosError::PathNotFound;
    }
    request.Program = *programPath;
    request.Arguments.push_back(*programPath);
    request.Arguments.insert(request.Arguments.end(), arguments.begin(), arguments.end());
    for (auto& word : SplitWords(commandTail.View())) {
        request.Arguments.push_back(std::move(word));
    }
    // The child inherits the door's environment block and its current directory.
    request.Environment = platform::Host.Environment.Entries;
    request.WorkingDirectory = files.HostPath("").value_or(std::string{});
    return Encode(runner->Run(request));
}

} // namespace launcher
