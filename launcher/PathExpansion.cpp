#include "launcher/PathExpansion.h"

#include "launcher/CommandText.h"
#include "platform/FileView.h"
#include "platform/Platform.h"

#include <string>

namespace launcher {
namespace {

constexpr std::size_t DirectoryRoom = 66;

bool IsWild(char c) {
    return c == '?' || c == '*';
}

std::int16_t WithAttributes(int flags, std::uint8_t attributes) {
    const int cleared = flags & ~(0x7F << PathAttributeShift);
    return static_cast<std::int16_t>(cleared | ((attributes & 0x7F) << PathAttributeShift));
}

// Everything but the critical-error rule and the emptied full path on failure.
std::int16_t Expand(platform::FileView& files, std::string_view input, std::uint16_t mode,
                    PathParts& parts) {
    int flags = 0;
    std::size_t pos = 0;
    while (pos < input.size() && IsBlank(input[pos])) {
        ++pos;
    }

    // The door's current drive is the host's own file system, which has no letter: a path
    // without one keeps an empty drive part.
    char drive = 0;
    std::string driveText;
    if (pos + 1 < input.size() && input[pos + 1] == ':') {
        const int letter = static_cast<unsigned char>(input[pos]) & ~0x20;
        if (letter < 0x41 || letter > 0x60) {
            return -4;
        }
        drive = static_cast<char>(letter);
        driveText = {drive, ':'};
        parts.Drive = driveText;
        flags |= PathDrive;
        pos += 2;
    }

    const auto current = files.CurrentDirectory(drive);
    if (!current) {
        return -1;
    }
    // Kept unbounded until the end: a host's current directory can be deeper than DOS allows.
    std::string directory = "\\" + *current;
    if (!current->empty()) {
        directory += '\\';
    }
    // The directory part as far as it has been worked out, kept when a later step fails.
    const auto keepDirectory = [&parts, &directory] {
        if (directory.size() <= DirectoryRoom) {
            parts.Directory = directory;
        }
    };
    keepDirectory();

    std::string name;
    std::string extension;
    std::string_view rest = input.substr(pos);
    if (!rest.empty()) {
        std::size_t writtenLength = 0;
        const auto separator = rest.find_last_of("\\/");
        if (separator != std::string_view::npos) {
            const auto written = rest.substr(0, separator + 1);
            if (written.size() > DirectoryRoom) {
                return -5;
            }
            directory = std::string(written);
            writtenLength = written.size();
            flags |= PathDir;
            rest.remove_prefix(separator + 1);
            keepDirectory();
        }

        if (!rest.empty() && rest[0] == '.' && (rest.size() == 1 || rest[1] == '.')) {
            flags |= PathDir;
            std::size_t dots = 0;
            while (dots < rest.size() && rest[dots] == '.') {
                ++dots;
            }
            // Every dot after the second is one level more: "..." is two levels up.
            std::string added = dots == 1 ? "." : "..";
            for (std::size_t i = 2; i < dots; ++i) {
                added += "\\..";
            }
            // The dots are taken one by one, so running out of room comes before whatever
            // follows them.
            const std::size_t room = DirectoryRoom - writtenLength;
            if (added.size() > room) {
                return -5;
            }
            if (dots < rest.size()) {
                return -3;
            }
            added += '\\';
            if (added.size() > room) {
                return -5;
            }
            directory += added;
            keepDirectory();
            rest = {};
        }

        std::size_t i = 0;
        for (; i < rest.size() && rest[i] != '.'; ++i) {
            if (name.size() < 8) {
                name += rest[i];
                flags |= PathName | (IsWild(rest[i]) ? PathWild : 0);
            }
        }
        if (i < rest.size()) {
            flags |= PathExt;
            extension = std::string(rest.substr(i, 4));
            for (std::size_t e = 1; e < extension.size(); ++e) {
                flags |= IsWild(extension[e]) ? PathWild : 0;
            }
        }
        parts.Name = name;
        parts.Extension = extension;

        if ((flags & PathDir) != 0) {
            // Resolved by the view without changing any current directory, so nothing needs
            // changing back.
            const auto canonical = files.CanonicalDirectory(driveText + directory);
            if (!canonical) {
                return -2;
            }
            directory = "\\" + *canonical + (canonical->empty() ? "" : "\\");
        }
    }
    keepDirectory();

    if ((flags & PathWild) == 0) {
        if (name.empty() && extension.empty()) {
            flags |= PathIsDirectory;
            if (directory != "\\") {
                const std::string target = driveText + directory.substr(0, directory.size() - 1);
                const auto entries = files.Search(target, platform::Attr::AnyEntry);
                if (entries.empty()) {
                    return -2;
                }
                flags = WithAttributes(flags, entries.front().Attributes);
            }
        } else {
            namespace Attr = platform::Attr;
            const auto entries = files.Search(driveText + directory + name + extension,
                                              Attr::Hidden | Attr::System | Attr::Directory);
            if (!entries.empty()) {
                const platform::DirEntry& found = entries.front();
                if ((found.Attributes & Attr::Directory) == 0) {
                    flags = WithAttributes(flags | PathExists, found.Attributes);
                } else if ((mode & LookForProgram) == 0) {
                    directory += found.Name + "\\";
                    name.clear();
                    extension.clear();
                    parts.Name = name;
                    parts.Extension = extension;
                    flags =
                        WithAttributes((flags & ~(PathName | PathExt)) | PathDir, found.Attributes);
                }
            }
        }
    }

    // A deep host directory is refused rather than cut, which would name another file.
    if (directory.size() > DirectoryRoom) {
        return -5;
    }
    parts.Directory = directory;
    parts.FullPath = driveText + directory + name + extension;
    return static_cast<std::int16_t>(flags);
}

} // namespace

std::int16_t ExpandPath(std::string_view input, std::uint16_t mode, PathParts& parts) {
    const std::string text(input); // the input may be a view of the parts it fills
    parts = PathParts{};
    platform::FileView& files = *platform::Host.Files;
    // The view notes a failing device instead of asking the operator; what it noted before this
    // call is not this expansion's.
    (void)files.TakeStorageFailure();
    std::int16_t result = Expand(files, text, mode, parts);
    if (files.TakeStorageFailure()) {
        result = -6;
    }
    if (result < 0) {
        parts.FullPath = "";
    }
    return result;
}

} // namespace launcher
