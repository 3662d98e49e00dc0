/*
 * Turns DOS paths into host paths and explains a failed open by elimination. The explanation rules
 * out one cause after another, from the drive down to the file itself, and each check relies on
 * the earlier ones having passed. It reads the shared platform host, while one path lookup takes
 * its own file view.
 */
#include "door/HostPaths.h"

#include "platform/DosPath.h"
#include "platform/Platform.h"

#include <optional>

namespace door {

namespace {

using platform::Host;

[[nodiscard]] std::string Absolute(platform::FileView& files, std::string path) {
    // The size test leaves "/." alone, which would otherwise become empty; "./." becomes "." and
    // ends up as the current directory.
    if (path.size() > 2 && path.ends_with("/.")) {
        path.resize(path.size() - 2);
    }
    if (path.empty() || path.front() == '/') {
        return path;
    }
    const auto current = files.CurrentDirectory(0);
    if (!current) {
        return path;
    }
    std::string dir = "/" + *current;
    for (char& c : dir) {
        if (c == '\\') {
            c = '/';
        }
    }
    if (path == ".") {
        return dir;
    }
    if (path.rfind("./", 0) == 0) {
        path.erase(0, 2);
    }
    // At the root, dir is just "/", so a separator is added only when it does not already end in
    // one.
    return dir + (dir.back() == '/' ? "" : "/") + path;
}

[[nodiscard]] bool IsDirectory(std::string_view dosPath) {
    const auto found = Host.Files->Search(dosPath, platform::Attr::AnyEntry);
    return !found.empty() && (found.front().Attributes & platform::Attr::Directory) != 0;
}

// The first directory on the way that is missing (or is no directory), as the host names it.
[[nodiscard]] std::string MissingDirectory(std::string_view dosPath) {
    // With only C:\A present, C:\A\B\F.TXT first finds C:\A\B missing, then stops at C:\A, so
    // C:\A\B is reported. A bare drive such as C: ends the walk without being searched.
    std::size_t end = dosPath.size();
    std::optional<std::size_t> firstMissing;
    // Walk back from the file to the deepest directory that exists; the one after it is missing.
    while (true) {
        const std::size_t sep = dosPath.find_last_of("\\/", end == 0 ? 0 : end - 1);
        if (sep == std::string_view::npos || sep == 0) {
            break;
        }
        const std::string_view parent = dosPath.substr(0, sep);
        if (parent.size() == 2 && parent[1] == ':') {
            break;
        }
        if (Host.Files->HostPath(parent) && IsDirectory(parent)) {
            break;
        }
        firstMissing = sep;
        end = sep;
    }
    // If the walk marked nothing as missing, the whole path is named instead.
    const std::string_view missing = dosPath.substr(0, firstMissing.value_or(dosPath.size()));
    return RealPath(missing);
}

} // namespace

std::string RealPath(std::string_view dosPath) {
    return RealPath(*Host.Files, dosPath);
}

std::string RealPath(platform::FileView& files, std::string_view dosPath) {
    const auto host = files.HostPath(dosPath);
    return host ? Absolute(files, *host) : std::string(dosPath);
}

std::string WhyNotOpened(std::string_view dosPath) {
    const platform::DosPath parts = platform::SplitDosPath(dosPath);
    if (parts.Drive != 0 && !Host.Files->HostPath(std::string(1, parts.Drive) + ":")) {
        return std::string("the drive ") + parts.Drive + ": of " + std::string(dosPath) +
               " is not mapped: add --drive=" + parts.Drive + ":DIR";
    }
    if (!Host.Files->HostPath(dosPath)) {
        return "the directory " + MissingDirectory(dosPath) + " does not exist";
    }
    const std::string real = RealPath(dosPath);
    const auto found = Host.Files->Search(dosPath, platform::Attr::AnyEntry);
    if (found.empty()) {
        return real + " does not exist";
    }
    const std::uint8_t attributes = found.front().Attributes;
    if ((attributes & platform::Attr::Directory) != 0) {
        return real + " is a directory, not a file";
    }
    // The Archive bit serves as the mark of a regular file here, so directories must be ruled out
    // first.
    if ((attributes & platform::Attr::Archive) == 0) {
        const std::string kind = Host.Files->NonFileKind(dosPath);
        return real + " is " + (kind.empty() ? "" : kind + ", ") + "not a regular file";
    }
    // Reached by elimination, with no permission tested: it holds only if the open has really
    // failed.
    return real + " cannot be read by this user (permission denied)";
}

} // namespace door
