#include "launcher/Resolution.h"

#include "launcher/CommandText.h"
#include "launcher/LauncherState.h"
#include "launcher/PathExpansion.h"
#include "platform/DosPath.h"
#include "platform/FileView.h"
#include "platform/Platform.h"

#include <array>
#include <optional>
#include <vector>

namespace launcher {
namespace {

std::optional<platform::DirEntry> FindEntry(std::string_view path) {
    if (platform::HasWildcards(path)) {
        return std::nullopt;
    }
    auto entries = platform::Host.Files->Search(path, platform::Attr::AnyEntry);
    if (entries.empty()) {
        return std::nullopt;
    }
    return entries.front();
}

// PATH elements: ";" separates, and so does a ":" that is not a drive's colon, so that the
// host's own PATH (/usr/bin:/bin) works beside a DOS one (C:\DOS;D:\UTIL).
std::vector<std::string> SearchPathElements(std::string_view value) {
    std::vector<std::string> elements(1);
    for (const char c : value) {
        std::string& element = elements.back();
        const bool driveColon =
            c == ':' && element.size() == 1 &&
            ((element[0] >= 'A' && element[0] <= 'Z') || (element[0] >= 'a' && element[0] <= 'z'));
        if (c == ';' || (c == ':' && !driveColon)) {
            elements.emplace_back();
        } else {
            element += c;
        }
    }
    return elements;
}

// The command processor from one setting: its options split off, then resolved. False when the
// setting names no existing file, so that the next candidate is tried.
bool TakeCommandProcessor(std::string_view value) {
    Launcher.CommandProcessorOptions = "";
    value = SkipBlanks(value);
    // A DOS-form name (a backslash, or a drive letter) ends at a "/" as well, which starts its
    // options (C:\SHELL\SHELL.COM/X); in a host path "/" is the separator, and so it is in
    // C:/SHELL/SHELL.COM, written with a drive and "/" alone.
    const std::string_view word = value.substr(0, value.find_first_of(NameDelimiters));
    const bool dosForm =
        word.find('\\') != std::string_view::npos ||
        (word.size() >= 2 && word[1] == ':' && (word.size() == 2 || word[2] != '/'));
    const auto cut = value.find_first_of(dosForm ? DosNameDelimiters : NameDelimiters);
    if (cut != std::string_view::npos) {
        const std::string_view options = SkipBlanks(value.substr(cut, 128));
        Launcher.CommandProcessorOptions = options;
        if (!options.empty()) {
            Launcher.CommandProcessorOptions.Append(' ');
        }
        value = value.substr(0, cut);
    }
    Launcher.CommandProcessorPath = value;
    base::Text path = Launcher.CommandProcessorPath.View();
    const int result = ResolveProgram(path);
    // Whatever a non-zero result leaves is the command processor; after an expansion error that
    // is empty, so a later call tries again.
    Launcher.CommandProcessorPath = path.View();
    return result != NotFound;
}

// The name after its drive and directory, as written: longer than 8 characters, it is cut only
// for the DOS extensions, so that a host program is never run for another one's cut name.
std::string_view WrittenName(std::string_view input) {
    input = SkipBlanks(input);
    if (input.size() >= 2 && input[1] == ':') {
        input.remove_prefix(2);
    }
    const auto separator = input.find_last_of("\\/");
    return separator == std::string_view::npos ? input : input.substr(separator + 1);
}

} // namespace

std::string EnvValue(std::string_view name) {
    return platform::DosVariable(platform::Host.Environment, name);
}

bool ExistsAsFile(std::string_view path) {
    const auto entry = FindEntry(path);
    return entry && (entry->Attributes & platform::Attr::Directory) == 0;
}

int TryProgramExtensions(base::Text& path) {
    return TryProgramExtensions(path, path.Str());
}

int TryProgramExtensions(base::Text& path, std::string_view hostProgram) {
    static constexpr std::array<std::string_view, 3> Extensions{".COM", ".EXE", ".BAT"};
    for (const auto extension : Extensions) {
        base::BoundedString<81> candidate = path.View();
        candidate.Append(extension);
        if (ExistsAsFile(candidate.View())) {
            path = candidate.View();
            return extension == ".BAT" ? BatchFile : Executable;
        }
    }
    // The host's own programs carry no extension, and only their whole name names them.
    if (const auto entry = FindEntry(hostProgram); entry && entry->Executable) {
        path = hostProgram;
        return Executable;
    }
    return NotFound;
}

int ResolveProgram(base::Text& path) {
    if (path.Empty()) {
        return Launcher.CommandProcessorPath.Empty() ? -7 : CommandProcessorOnly;
    }
    const std::string written(WrittenName(path.View()));
    PathParts parts;
    const std::int16_t flags = ExpandPath(path.View(), LookForProgram, parts);
    path = parts.FullPath.View();
    if (flags < 0) {
        return flags;
    }
    if ((flags & PathWild) != 0 || (flags & PathName) == 0) {
        return -3;
    }
    // A name with its extension is taken as it stands; one without tries the program extensions.
    const bool explicitExtension = (flags & PathExt) != 0;
    const int namedKind =
        platform::SameNameIgnoringCase(parts.Extension.View(), ".BAT") ? BatchFile : Executable;
    const auto kindOf = [&](int found, const PathParts& where) {
        return explicitExtension ? ((found & PathExists) != 0 ? namedKind : NotFound)
                                 : TryProgramExtensions(path, where.Drive.Str() +
                                                                  where.Directory.Str() + written);
    };
    int result = kindOf(flags, parts);
    if (result != NotFound || (flags & (PathDrive | PathDir)) != 0) {
        return result;
    }

    const std::string file = parts.Name.Str() + parts.Extension.Str();
    for (std::string element : SearchPathElements(EnvValue("PATH"))) {
        if (element.empty()) {
            continue;
        }
        if (element.back() != '/' && element.back() != '\\') {
            element += '\\';
        }
        PathParts found;
        const std::int16_t candidate = ExpandPath(element + file, LookForProgram, found);
        path = found.FullPath.View();
        if (candidate < 0) {
            continue; // an unmapped drive or a missing directory: the next element
        }
        result = kindOf(candidate, found);
        if (result != NotFound) {
            return result;
        }
    }
    return NotFound;
}

void ResolveCommandProcessor() {
    if (!Launcher.CommandProcessorPath.Empty()) {
        return;
    }
    for (const std::string_view setting : {"COMSPEC", "SHELL"}) {
        const std::string value = EnvValue(setting);
        if (!value.empty() && TakeCommandProcessor(value)) {
            return;
        }
    }
    if (!TakeCommandProcessor("/bin/sh")) {
        Launcher.CommandProcessorPath = std::string_view{};
    }
}

bool ChooseSwapDirectory(base::BoundedString<81>& directory) {
    const std::array<std::string, 4> candidates{EnvValue("TMP"), EnvValue("TEMP"), ".\\", "\\"};
    for (const auto& value : candidates) {
        const base::BoundedString<81> candidate(value);
        if (candidate.Empty()) {
            continue;
        }
        PathParts parts;
        const std::int16_t flags = ExpandPath(candidate.View(), 0, parts);
        if (flags > 0 && (flags & PathIsDirectory) != 0 && (flags & PathReadOnly) == 0) {
            directory = parts.FullPath.View();
            return true;
        }
    }
    return false;
}

} // namespace launcher
