/*
 * Answers DOS-style file calls from a directory tree held in memory, keyed by normalized absolute
 * host paths; of the code here, only Load reads the real disk. A DOS path goes through HostPath,
 * which has Resolve match it name by name against the tree and remembers the answer, and the host
 * path is then looked up in the tree. A change that adds a name or turns a file into a directory
 * must call NamesChanged or alter the entry count, or remembered answers go stale. File bytes are
 * shared and immutable: a write builds a new vector and swaps the pointer, so a handle opened
 * earlier keeps its bytes.
 */
#include "tests/doubles/MemoryFileView.h"

#include "platform/DosPath.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace doubles {
namespace {

using platform::DirEntry;
using platform::FileResult;
namespace Attr = platform::Attr;
namespace DosError = platform::DosError;

// The root is its own parent: "/a/b" gives "/a", while "/a" and "/" both give "/", so walking up
// ends there.
std::string Parent(const std::string& path) {
    const auto cut = path.find_last_of('/');
    return cut == 0 || cut == std::string::npos ? std::string("/") : path.substr(0, cut);
}

// "." stays where it is and ".." goes up, as the kernel would take them in a path without links.
std::string Join(const std::string& dir, std::string_view name) {
    if (name == ".") {
        return dir;
    }
    if (name == "..") {
        return Parent(dir);
    }
    return (dir == "/" ? dir : dir + "/") + std::string(name);
}

// Builds the form the tree is keyed by: absolute, without empty, "." or ".." parts and without a
// trailing slash. "/a//b/../c/" grows through "/a", "/a/b" and "/a" to "/a/c". A relative path is
// taken from the root, and ".." at the root stays there.
std::string Normal(const std::string& hostPath) {
    std::string path = "/";
    std::size_t start = 0;
    // The index runs one past the end so that the last name is handled like one followed by a
    // slash.
    for (std::size_t i = 0; i <= hostPath.size(); ++i) {
        if (i == hostPath.size() || hostPath[i] == '/') {
            if (i > start) {
                path = Join(path, std::string_view(hostPath).substr(start, i - start));
            }
            start = i + 1;
        }
    }
    return path;
}

// The names directly inside dir, each with its entry, in the order of the names.
template <typename Tree, typename Visit>
void ForEachChild(Tree& tree, const std::string& dir, Visit visit) {
    // The slash at the end of the prefix keeps "/ab" out of the children of "/a". Keys that share
    // a prefix stand together in the sorted tree, so the loop can stop at the first one without
    // it.
    const std::string prefix = dir == "/" ? dir : dir + "/";
    for (auto it = tree.lower_bound(prefix); it != tree.end() && it->first.starts_with(prefix);
         ++it) {
        const std::string_view name = std::string_view(it->first).substr(prefix.size());
        // Deeper entries share the prefix too; a slash left in the name, as in "b/c", marks them
        // as not direct children.
        if (!name.empty() && name.find('/') == std::string_view::npos) {
            visit(name, it->second);
        }
    }
}

// Puts backslashes between the names only: "ra" and "txt" give "ra\txt", and an empty list, the
// root, gives an empty string.
std::string JoinDos(const std::vector<std::string>& names) {
    std::string text;
    for (const auto& n : names) {
        text += (text.empty() ? "" : "\\") + n;
    }
    return text;
}

// Expects a path as Normal makes it and starts behind its leading slash: "/ra/txt" gives "ra" and
// "txt", and "/" gives no names.
std::vector<std::string> Components(const std::string& hostPath) {
    std::vector<std::string> names;
    std::size_t start = 1;
    for (std::size_t i = 1; i <= hostPath.size(); ++i) {
        if (i == hostPath.size() || hostPath[i] == '/') {
            if (i > start) {
                names.push_back(hostPath.substr(start, i - start));
            }
            start = i + 1;
        }
    }
    return names;
}

} // namespace

MemoryFileView::MemoryFileView(std::string currentDirectory,
                               std::vector<platform::DriveMapping> drives)
    : current(Normal(currentDirectory)), driveMap(std::move(drives)) {
    // Mapped directories are normalized to compare equal to tree keys, but are not created here.
    // Until one is put in the tree, CurrentDirectory has no answer for its drive.
    for (auto& m : driveMap) {
        m.Directory = Normal(m.Directory);
    }
    PutDirectory(current);
}

void MemoryFileView::PutDirectory(const std::string& hostPath) {
    // Walks from the directory up to the root, so every ancestor exists as a directory too. The
    // root itself gets no entry; IsDirectory knows it without one.
    for (std::string path = Normal(hostPath); path != "/"; path = Parent(path)) {
        // Remembered paths are dropped only when a name is new or a file becomes a directory;
        // putting an existing directory again changes no answer.
        if (const auto old = tree.find(path); old == tree.end() || !old->second.Directory) {
            NamesChanged();
        }
        auto& entry = tree[path];
        entry.Directory = true;
        // Directories hold no bytes, so code that follows the Bytes pointer must rule out a
        // directory first.
        entry.Bytes.reset();
    }
}

void MemoryFileView::Put(const std::string& hostPath, std::vector<std::uint8_t> bytes,
                         bool readOnly) {
    const std::string path = Normal(hostPath);
    if (!IsDirectory(Parent(path))) {
        PutDirectory(Parent(path));
    }
    // New contents for an existing file leave every resolved path valid, so only a new name or a
    // directory turned into a file counts as a change of names.
    const auto old = tree.find(path);
    if (old == tree.end() || old->second.Directory) {
        NamesChanged();
    }
    auto& entry = tree[path];
    // Starting from a fresh entry clears what an earlier one left behind, such as the executable
    // mark.
    entry = Entry{};
    entry.ReadOnly = readOnly;
    entry.Bytes = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
}

void MemoryFileView::Load(const std::string& hostDirectory) {
    namespace fs = std::filesystem;
    PutDirectory(hostDirectory);
    for (const auto& e : fs::recursive_directory_iterator(hostDirectory)) {
        const std::string path = e.path().string();
        if (e.is_directory()) {
            PutDirectory(path);
        } else if (e.is_regular_file()) {
            std::ifstream in(path, std::ios::binary);
            const auto perms = fs::status(e.path()).permissions();
            // A file whose owner may not write it becomes read-only, which later makes
            // ReplaceHostFile refuse it.
            Put(path, {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()},
                (perms & fs::perms::owner_write) == fs::perms::none);
            // This must follow Put, which resets the whole entry and would wipe the mark.
            tree[Normal(path)].Executable =
                (perms & (fs::perms::owner_exec | fs::perms::group_exec |
                          fs::perms::others_exec)) != fs::perms::none;
        }
    }
}

// Returns a copy of the contents, or nothing for a missing name or a directory; an empty file
// gives an empty vector instead.
std::optional<std::vector<std::uint8_t>> MemoryFileView::Bytes(const std::string& hostPath) const {
    const auto it = tree.find(Normal(hostPath));
    if (it == tree.end() || it->second.Directory) {
        return std::nullopt;
    }
    return *it->second.Bytes;
}

// A drive of 0 means that the path named none. A mapped drive has no current directory of its own,
// so rooted and relative paths on it both start at its mapped directory; an unmapped letter gives
// nothing.
std::optional<std::string> MemoryFileView::StartDirectory(char drive, bool rooted) const {
    if (drive != 0) {
        for (const auto& m : driveMap) {
            if (m.Letter == drive) {
                return m.Directory;
            }
        }
        return std::nullopt;
    }
    return rooted ? std::string("/") : current;
}

// The path must already be normalized, since it is compared with the tree's keys as it stands.
bool MemoryFileView::IsDirectory(const std::string& hostPath) const {
    if (hostPath == "/") {
        return true;
    }
    const auto it = tree.find(hostPath);
    return it != tree.end() && it->second.Directory;
}

// Finds the stored spelling of a name in a directory. An exact match wins; otherwise the first
// child in name order that differs only in case is taken. With "README" and "Readme" stored,
// "readme" gives "README", but "Readme" gives itself.
std::optional<std::string> MemoryFileView::MatchComponent(const std::string& dir,
                                                          std::string_view name) const {
    probe.assign(dir);
    if (dir != "/") {
        probe.push_back('/');
    }
    probe.append(name);
    if (tree.find(std::string_view(probe)) != tree.end()) {
        return std::string(name);
    }
    std::optional<std::string> found;
    ForEachChild(tree, dir, [&](std::string_view child, const Entry&) {
        if (!found && platform::SameNameIgnoringCase(child, name)) {
            found = std::string(child);
        }
    });
    return found;
}

std::optional<std::string> MemoryFileView::HostPath(std::string_view dosPath) {
    // ReplaceHostFile can add an entry without calling NamesChanged, so a different entry count
    // also marks the answers as stale. If "new.txt" was resolved while missing and "NEW.TXT" is
    // then created, the remembered lower-case spelling would miss the file.
    if (answers->Names != tree.size()) {
        if (!answers->Paths.empty()) {
            NamesChanged(); // an entry came through the view's own writes
        }
        answers->Names = tree.size();
    }
    probe.assign(dosPath);
    if (const auto known = answers->Paths.find(probe); known != answers->Paths.end()) {
        return known->second;
    }
    auto answer = Resolve(dosPath); // which uses probe as well
    // The key is made from dosPath again because Resolve has overwritten probe. Failures are
    // remembered as well as paths.
    return answers->Paths.emplace(std::string(dosPath), std::move(answer)).first->second;
}

// Every name but the last must be an existing directory; the last may be a file, a directory or
// missing. With "/ra/TXT" stored and "/ra" current, "txt\new.a" becomes "/ra/TXT/new.a", while
// "gone\new.a" gives nothing.
std::optional<std::string> MemoryFileView::Resolve(std::string_view dosPath) const {
    const platform::DosPath p = platform::SplitDosPath(dosPath);
    auto dir = StartDirectory(p.Drive, p.Rooted);
    if (!dir) {
        return std::nullopt;
    }
    std::string path = *dir;
    for (std::size_t i = 0; i < p.Components.size(); ++i) {
        const std::string& name = p.Components[i];
        const bool last = i + 1 == p.Components.size();
        if (name == "." || name == "..") {
            path = Join(path, name);
            continue;
        }
        auto match = MatchComponent(path, name);
        if (!match) {
            if (!last) {
                return std::nullopt;
            }
            match = name; // a new file keeps the spelling it was given
        }
        path = Join(path, *match);
        if (!last && !IsDirectory(path)) {
            return std::nullopt;
        }
    }
    return path;
}

std::vector<DirEntry> MemoryFileView::Search(std::string_view dosPattern, std::uint8_t attributes) {
    std::vector<DirEntry> found;
    platform::DosPath p = platform::SplitDosPath(dosPattern);
    if (p.Components.empty()) {
        return found;
    }
    // The last name is the pattern, wildcards or not; the rest is put back together as a DOS path
    // so that HostPath can resolve and remember it.
    const std::string pattern = p.Components.back();
    p.Components.pop_back();
    std::string parentDos;
    if (p.Drive != 0) {
        parentDos = std::string(1, p.Drive) + ":";
    }
    if (p.Rooted) {
        parentDos += "\\";
    }
    for (const auto& c : p.Components) {
        parentDos += c + "\\";
    }
    const auto dir = parentDos.empty() ? std::optional<std::string>(current) : HostPath(parentDos);
    // HostPath also returns a path when its last name is missing, so the directory itself has to
    // be checked here.
    if (!dir || !IsDirectory(*dir)) {
        return found;
    }
    const auto consider = [&](std::string_view name, const Entry& e) {
        // A name with a leading dot counts as hidden. Such a directory carries two of the tested
        // bits and is found only if the caller asks for both.
        const auto a = static_cast<std::uint8_t>((e.Directory ? Attr::Directory : Attr::Archive) |
                                                 (e.ReadOnly ? Attr::ReadOnly : 0) |
                                                 (name.front() == '.' ? Attr::Hidden : 0));
        // Plain files are always found; hidden and directory entries only when asked for.
        if (((a & (Attr::Hidden | Attr::System | Attr::Directory)) & ~attributes) == 0) {
            // A directory is given size 0 without a look at its bytes, because its pointer is
            // null.
            found.push_back({std::string(name), a, e.Directory ? 0 : e.Bytes->size(),
                             !e.Directory && e.Executable});
        }
    };
    // Without wildcards at most one entry is found, even if several names differ only in case;
    // MatchComponent picks it.
    if (!platform::HasWildcards(pattern)) {
        if (const auto match = MatchComponent(*dir, pattern);
            match && *match != "." && *match != "..") {
            consider(*match, tree.at(Join(*dir, *match)));
        }
        return found;
    }
    ForEachChild(tree, *dir, [&](std::string_view name, const Entry& e) {
        if (platform::MatchesDosPattern(name, pattern)) {
            consider(name, e);
        }
    });
    return found;
}

// Sets file to the entry in the tree, or to null on failure. A missing drive or directory on the
// way gives PathNotFound; if only the last name is missing, HostPath still succeeds and the lookup
// gives FileNotFound.
FileResult MemoryFileView::FindFile(std::string_view dosPath, Entry*& file) {
    file = nullptr;
    const auto path = HostPath(dosPath);
    if (!path) {
        return FileResult{FileResult::Stage::Open, DosError::PathNotFound};
    }
    const auto it = tree.find(*path);
    if (it == tree.end()) {
        return FileResult{FileResult::Stage::Open, DosError::FileNotFound};
    }
    // Only a directory is refused: the read-only attribute stops a replacement, not a write in
    // place, as the POSIX view run by the file's owner (or root) lets it through.
    if (it->second.Directory) {
        return FileResult{FileResult::Stage::Open, DosError::AccessDenied};
    }
    file = &it->second;
    return {};
}

// Fills the buffer from the start of the file and ignores what follows. A file of 10 bytes read
// into a buffer of 16 copies 10, leaves the other 6 alone and reports a failed transfer with a
// count of 10.
FileResult MemoryFileView::ReadRecord(std::string_view dosPath, std::span<std::uint8_t> buffer) {
    Entry* file = nullptr;
    if (const FileResult found = FindFile(dosPath, file); !found.Ok()) {
        return found;
    }
    const std::size_t got = std::min(buffer.size(), file->Bytes->size());
    std::copy_n(file->Bytes->begin(), got, buffer.begin());
    if (got < buffer.size()) {
        return FileResult{FileResult::Stage::Transfer, DosError::DiskRead, got};
    }
    return {};
}

FileResult MemoryFileView::ReadAll(std::string_view dosPath, std::vector<std::uint8_t>& contents) {
    // Cleared first, so a failed call leaves no earlier contents behind.
    contents.clear();
    Entry* file = nullptr;
    if (const FileResult found = FindFile(dosPath, file); !found.Ok()) {
        return found;
    }
    contents = *file->Bytes;
    return {};
}

FileResult MemoryFileView::OpenForReading(std::string_view dosPath, int& handle) {
    handle = -1;
    Entry* file = nullptr;
    if (const FileResult found = FindFile(dosPath, file); !found.Ok()) {
        return found;
    }
    // The bytes as they are now, as an open descriptor keeps the file it opened.
    handle = nextHandle++;
    // Shares the vector instead of copying it; later writes give the file a new vector and leave
    // this one alone.
    reading[handle] = {file->Bytes, 0};
    return {};
}

FileResult MemoryFileView::ReadPiece(int handle, std::span<std::uint8_t> buffer, std::size_t& got) {
    got = 0;
    const auto it = reading.find(handle);
    if (it == reading.end()) {
        return FileResult{FileResult::Stage::Transfer, DosError::FileNotOpen};
    }
    auto& [bytes, offset] = it->second;
    // The offset never passes the size, so the subtraction cannot wrap. Ten bytes read through a
    // buffer of four come as 4, 4, 2 and then 0; the end of the file is a success with nothing
    // read.
    got = std::min(buffer.size(), bytes->size() - offset);
    std::copy_n(bytes->begin() + static_cast<std::ptrdiff_t>(offset), got, buffer.begin());
    offset += got;
    return {};
}

FileResult MemoryFileView::CloseForReading(int handle) {
    // Closing a handle twice, or one that was never opened, is reported as an error.
    if (reading.erase(handle) == 0) {
        return FileResult{FileResult::Stage::Transfer, DosError::FileNotOpen};
    }
    return {};
}

FileResult MemoryFileView::ReplaceFile(std::string_view dosPath,
                                       std::span<const std::uint8_t> bytes) {
    const auto path = HostPath(dosPath);
    if (!path) {
        return FileResult{FileResult::Stage::Open, DosError::PathNotFound};
    }
    // HostPath has already found the stored spelling, so replacing "config.ra" overwrites an
    // existing "CONFIG.RA" and adds no second file.
    return ReplaceHostFile(*path, bytes);
}

FileResult MemoryFileView::ReplaceHostFile(std::string_view hostPath,
                                           std::span<const std::uint8_t> bytes) {
    // The host path is matched exactly, case included, and its parent directory must exist; unlike
    // Put, this creates none.
    const std::string path = Normal(std::string(hostPath));
    const auto dir = tree.find(Parent(path));
    if (Parent(path) != "/" && (dir == tree.end() || !dir->second.Directory)) {
        return FileResult{FileResult::Stage::Open, DosError::FileNotFound};
    }
    // DOS will not create over a read-only file, nor over a directory.
    if (const auto it = tree.find(path);
        it != tree.end() && (it->second.Directory || it->second.ReadOnly)) {
        return FileResult{FileResult::Stage::Open, DosError::AccessDenied};
    }
    // Only the bytes of an existing entry change, so its executable mark stays. A new entry raises
    // the tree's size, by which HostPath notices it.
    auto& entry = tree[path];
    entry.Bytes = std::make_shared<const std::vector<std::uint8_t>>(bytes.begin(), bytes.end());
    return {};
}

FileResult MemoryFileView::WriteInPlace(std::string_view dosPath, std::uint64_t offset,
                                        std::span<const std::uint8_t> bytes) {
    Entry* file = nullptr;
    if (const FileResult found = FindFile(dosPath, file); !found.Ok()) {
        return found;
    }
    // Works on a copy because open handles may share the old vector. Writing 2 bytes at offset 6
    // of a 4-byte file makes it 8 bytes long, with zeros at 4 and 5; a write inside the file keeps
    // its length.
    auto changed = *file->Bytes;
    // A write past the end leaves zeros in the gap, as a sparse file reads.
    changed.resize(std::max<std::size_t>(changed.size(), offset + bytes.size()));
    std::copy(bytes.begin(), bytes.end(), changed.begin() + static_cast<std::ptrdiff_t>(offset));
    file->Bytes = std::make_shared<const std::vector<std::uint8_t>>(std::move(changed));
    return {};
}

// Overwrites one record whose first bytes equal the key. The preferred index is tried first, then
// all records from the start, and the index written is returned. If none matches, the result is
// still a success, but without an index, and the file is unchanged.
platform::RecordRewrite MemoryFileView::RewriteRecord(std::string_view dosPath,
                                                      std::int64_t preferred,
                                                      std::span<const std::uint8_t> key,
                                                      std::span<const std::uint8_t> record) {
    Entry* file = nullptr;
    if (const FileResult found = FindFile(dosPath, file); !found.Ok()) {
        return {found, std::nullopt};
    }
    const std::size_t size = record.size();
    // An empty record would divide by zero below, and a key longer than the record could be
    // compared past the end of the file.
    if (size == 0 || key.size() > size) {
        return {FileResult{}, std::nullopt};
    }
    const auto& bytes = *file->Bytes;
    // Only whole records count: 250 bytes with records of 100 give 2, and the last 50 bytes are
    // neither searched nor changed.
    const std::size_t records = bytes.size() / size;
    const auto matches = [&](std::size_t index) {
        return std::equal(key.begin(), key.end(),
                          bytes.begin() + static_cast<std::ptrdiff_t>(index * size));
    };
    std::optional<std::size_t> chosen;
    // A negative or too large preferred index just leads to the search. When several records
    // match, the preferred one wins over an earlier one.
    if (preferred >= 0 && static_cast<std::uint64_t>(preferred) < records &&
        matches(static_cast<std::size_t>(preferred))) {
        chosen = static_cast<std::size_t>(preferred);
    }
    for (std::size_t i = 0; !chosen && i < records; ++i) {
        if (matches(i)) {
            chosen = i;
        }
    }
    if (!chosen) {
        return {FileResult{}, std::nullopt};
    }
    auto changed = bytes;
    std::copy(record.begin(), record.end(),
              changed.begin() + static_cast<std::ptrdiff_t>(*chosen * size));
    file->Bytes = std::make_shared<const std::vector<std::uint8_t>>(std::move(changed));
    return {FileResult{}, *chosen};
}

std::optional<std::string> MemoryFileView::CurrentDirectory(char drive) {
    if (drive == 0) {
        // The text has no drive and no leading backslash: "/ra/txt" gives "ra\txt", and the root
        // gives an empty string, which is not the same as no answer.
        return JoinDos(Components(current));
    }
    const auto root = StartDirectory(drive, true);
    if (!root || !IsDirectory(*root)) {
        return std::nullopt; // not mapped, or a mapped directory that is gone
    }
    return std::string(); // nothing changes a mapped drive's directory: it stays at its root
}

// Returns the directory's path below its drive's root in the stored spelling, as
// backslash-separated names. Unlike HostPath, it wants every name, the last included, to be an
// existing directory.
std::optional<std::string> MemoryFileView::CanonicalDirectory(std::string_view dosPath) {
    const platform::DosPath p = platform::SplitDosPath(dosPath);
    const auto root =
        p.Drive == 0 ? std::optional<std::string>("/") : StartDirectory(p.Drive, true);
    if (!root || !IsDirectory(*root)) {
        return std::nullopt;
    }
    std::vector<std::string> names;
    // Only a relative path without a drive starts from the current directory. With "/ra" current
    // and "/Txt" stored, "..\TXT" starts as "ra", becomes empty and ends as "Txt".
    if (!p.Rooted && p.Drive == 0) {
        names = Components(current);
    }
    // Name by name, so ".." never leaves the drive's root, as DOS's root has none.
    for (const auto& name : p.Components) {
        if (name == ".") {
            continue;
        }
        if (name == "..") {
            if (names.empty()) {
                return std::nullopt;
            }
            names.pop_back();
            continue;
        }
        // The host path is built again from the root for each name, since ".." may have shortened
        // the list.
        std::string path = *root;
        for (const auto& n : names) {
            path = Join(path, n);
        }
        const auto match = MatchComponent(path, name);
        if (!match || !IsDirectory(Join(path, *match))) {
            return std::nullopt;
        }
        names.push_back(*match);
    }
    return JoinDos(names);
}

} // namespace doubles
