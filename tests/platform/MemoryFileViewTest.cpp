// The in-memory file view against the POSIX one on the same folder: every question and every
// write must get the same answer from both, or a run over memory would test another door.
#include "tests/doubles/MemoryFileView.h"
#include "platform/posix/PosixFileView.h"
#include "tests/support/TempBbs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using platform::FileResult;
using platform::FileView;
namespace Attr = platform::Attr;

// The bytes of a text without a closing zero, both for what is written and for what is expected.
std::vector<std::uint8_t> B(std::string_view s) {
    return {s.begin(), s.end()};
}

// The error number and the byte count are part of the answer, so two views that both fail, but for
// different reasons, do not agree.
std::string Show(const FileResult& r) {
    return std::to_string(static_cast<int>(r.Failed)) + "/" + std::to_string(r.Error) + "/" +
           std::to_string(r.Transferred);
}

// Everything a question can tell, as text, so that two views' answers compare as one string.
using Question = std::function<std::string(FileView&)>;

// Name also becomes part of the test's name, so it must be unique and made of letters, digits or
// underscores. Ask runs once on each view and must carry nothing over from the first run to the
// second.
struct Case {
    const char* Name;
    Question Ask;
};

// GoogleTest finds this by argument type, so it has to stay in the same namespace as Case. Without
// it a failure would print the raw bytes of the struct.
void PrintTo(const Case& c, std::ostream* out) {
    *out << c.Name;
}

// Sorted by name, because a real directory lists its entries in no fixed order and the two texts
// must compare equal. Each entry gives its name, attributes and size, then x if it can be run.
std::string Entries(FileView& v, std::string_view pattern, std::uint8_t attributes) {
    auto found = v.Search(pattern, attributes);
    std::sort(found.begin(), found.end(),
              [](const auto& a, const auto& b) { return a.Name < b.Name; });
    std::string text;
    for (const auto& e : found) {
        text += e.Name + ":" + std::to_string(e.Attributes) + ":" + std::to_string(e.Size) + ":" +
                (e.Executable ? "x" : "-") + " ";
    }
    return text;
}

// A missing answer gets a text of its own, so that it cannot pass for an empty path.
std::string Path(const std::optional<std::string>& p) {
    return p ? *p : "(none)";
}

// The buffer starts as zeros and is shown in full, even after a short read. Asking for 9 bytes of
// the 6 in Config.RA therefore also compares the 3 bytes past the file's end.
std::string Record(FileView& v, std::string_view path, std::size_t size) {
    std::vector<std::uint8_t> buffer(size);
    const FileResult r = v.ReadRecord(path, buffer);
    return Show(r) + " " + std::string(buffer.begin(), buffer.end());
}

std::string Whole(FileView& v, std::string_view path) {
    std::vector<std::uint8_t> bytes;
    const FileResult r = v.ReadAll(path, bytes);
    return Show(r) + " " + std::string(bytes.begin(), bytes.end());
}

// Reads three bytes at a time through a handle. A refused open returns early, so the handle is
// neither read nor closed. Starting got at 1 only lets the loop begin; it ends when ReadPiece
// reports 0 bytes, which a view must also do on failure or the loop would go on. With full reads,
// the ten bytes of "two pieces" come as 3, 3, 3 and 1, then an empty piece.
std::string Pieces(FileView& v, std::string_view path) {
    int handle = -1;
    FileResult r = v.OpenForReading(path, handle);
    std::string text = Show(r);
    if (!r.Ok()) {
        return text;
    }
    std::uint8_t piece[3];
    for (std::size_t got = 1; got > 0;) {
        r = v.ReadPiece(handle, piece, got);
        text += " " + Show(r) + ":" + std::string(piece, piece + got);
    }
    return text + " " + Show(v.CloseForReading(handle));
}

// Shows the whole file after the call as well as the record number, so a write to the wrong place
// is noticed even when the reported number is right.
std::string Rewrite(FileView& v, std::int64_t preferred, std::string_view key,
                    std::string_view record) {
    const auto keyBytes = B(key);
    const auto recordBytes = B(record);
    const auto r = v.RewriteRecord("C:\\USERS.BBS", preferred, keyBytes, recordBytes);
    return Show(r.Result) + " " + (r.Record ? std::to_string(*r.Record) : "none") + " " +
           Whole(v, "C:\\USERS.BBS");
}

const Case Cases[] = {
    {"PathsThroughDrivesAndCase",
     [](FileView& v) {
         // NEW.TXT is missing from a folder that exists, NONE is a missing folder and E: has no
         // mapping. The last two names have no drive: exact.txt fits one of two files exactly,
         // while Exact.Txt fits neither, so both views have to settle on the same one.
         return Path(v.HostPath("C:\\txt\\lockout.a01")) + " " + Path(v.HostPath("c:config.ra")) +
                " " + Path(v.HostPath("D:\\GAMES\\doom.exe")) + " " +
                Path(v.HostPath("C:\\NEW.TXT")) + " " + Path(v.HostPath("C:\\NONE\\X")) + " " +
                Path(v.HostPath("E:\\X")) + " " + Path(v.HostPath("exact.txt")) + " " +
                Path(v.HostPath("Exact.Txt"));
     }},
    {"WildcardsAndAttributes",
     [](FileView& v) {
         // The same folder is searched with different attribute masks, which shows how folders and
         // names with a leading dot are treated. Names without wildcards, a missing folder and a
         // folder asked for by its own name go through the same call.
         return Entries(v, "C:\\TXT\\LOCKOUT.A??", 0) + "| " + Entries(v, "C:\\TXT\\*.*", 0) +
                "| " + Entries(v, "C:\\TXT\\*.*", Attr::AnyEntry) + "| " +
                Entries(v, "C:\\*.*", Attr::Directory) + "| " + Entries(v, "C:\\*", 0) + "| " +
                Entries(v, "C:\\CONFIG.RA", 0) + "| " + Entries(v, "D:\\GAMES\\DOOM.EXE", 0) +
                "| " + Entries(v, "C:\\NONE\\*.*", 0) + "| " + Entries(v, "C:\\TXT", 0) + "| " +
                Entries(v, "C:\\TXT", Attr::Directory);
     }},
    {"ReadsWholePartShortAndRefused",
     [](FileView& v) {
         return Record(v, "C:\\CONFIG.RA", 4) + " | " + Record(v, "C:\\CONFIG.RA", 9) + " | " +
                Record(v, "C:\\MISSING", 2) + " | " + Record(v, "C:\\TXT", 2) + " | " +
                Record(v, "C:\\NONE\\X", 2) + " | " + Whole(v, "c:\\txt\\LOCKOUT.ASC") + " | " +
                Whole(v, "C:\\TXT") + " | " + Pieces(v, "C:\\TXT\\LOCKOUT.A02") + " | " +
                Pieces(v, "C:\\MISSING");
     }},
    {"CurrentAndCanonicalDirectories",
     [](FileView& v) {
         // TXT\.. leads back to the drive's root, while C:\.. would climb above it. CONFIG.RA is a
         // file, not a folder, and D:games has no slash after the drive.
         return Path(v.CurrentDirectory('C')) + " " + Path(v.CurrentDirectory('E')) + " " +
                Path(v.CanonicalDirectory("C:\\txt")) + " " +
                Path(v.CanonicalDirectory("C:\\TXT\\..")) + " " +
                Path(v.CanonicalDirectory("C:\\..")) + " " +
                Path(v.CanonicalDirectory("C:\\CONFIG.RA")) + " " +
                Path(v.CanonicalDirectory("D:games"));
     }},
    {"ReplaceNewExistingReadOnlyAndDirectory",
     [](FileView& v) {
         const auto bytes = B("new");
         return Show(v.ReplaceFile("C:\\config.ra", bytes)) + " " + Whole(v, "C:\\CONFIG.RA") +
                " | " + Show(v.ReplaceFile("C:\\TXT\\fresh.txt", bytes)) + " " +
                Entries(v, "C:\\TXT\\FRESH.TXT", 0) + " | " +
                Show(v.ReplaceFile("C:\\LOCKED.TXT", bytes)) + " " + Whole(v, "C:\\LOCKED.TXT") +
                " | " + Show(v.ReplaceFile("C:\\TXT", bytes)) + " | " +
                Show(v.ReplaceFile("C:\\NONE\\X", bytes));
     }},
    {"WriteInPlaceInsideAndPastTheEnd",
     [](FileView& v) {
         // Config.RA holds 6 bytes: offset 2 lies inside it, and offset 8 leaves a gap of two
         // bytes whose content must be the same in both views. The last two calls aim at a file
         // that does not exist and at a folder.
         const auto bytes = B("XY");
         return Show(v.WriteInPlace("C:\\CONFIG.RA", 2, bytes)) + " " + Whole(v, "C:\\CONFIG.RA") +
                " | " + Show(v.WriteInPlace("C:\\CONFIG.RA", 8, bytes)) + " " +
                Whole(v, "C:\\CONFIG.RA") + " | " + Show(v.WriteInPlace("C:\\MISSING", 0, bytes)) +
                " | " + Show(v.WriteInPlace("C:\\TXT", 0, bytes));
     }},
    {"RecordRewritesPreferredFirstThenTheFirstMatch",
     [](FileView& v) {
         // The records are a1, b2 and b3. Number 2 begins with b, so the preferred one fits;
         // number 0 does not, and the first match is number 1. No record begins with z, number 7
         // is past the end, and the key abc is longer than the record written.
         return Rewrite(v, 2, "b", "bB") + " | " + Rewrite(v, 0, "b", "bC") + " | " +
                Rewrite(v, -1, "z", "zZ") + " | " + Rewrite(v, 7, "a", "aA") + " | " +
                Rewrite(v, 0, "abc", "ab");
     }},
};

// GoogleTest builds a new fixture for each case, and with it a new folder, so what one case writes
// is not seen by the next.
class MemoryFileViewAgrees : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        Bbs.MakeDir("Ra/Txt");
        Bbs.MakeDir("Ra/.hidden");
        Bbs.WriteText("Ra/Config.RA", "config");
        Bbs.WriteText("Ra/Locked.txt", "locked");
        // This replaces the whole mode, leaving the owner's read permission and nothing else.
        // Doom.EXE below has its execute bit added instead, which keeps it readable.
        std::filesystem::permissions(Bbs.PathOf("Ra/Locked.txt"),
                                     std::filesystem::perms::owner_read);
        Bbs.WriteText("Ra/USERS.BBS", "a1b2b3c"); // records of 2: a1 b2 b3, and a short c
        Bbs.WriteText("Ra/Txt/LOCKOUT.a01", "one");
        Bbs.WriteText("Ra/Txt/lockout.A02", "two pieces");
        Bbs.WriteText("Ra/Txt/lockout.asc", "asc");
        Bbs.WriteText("Ra/Txt/.dotfile", "h");
        Bbs.MakeDir("Ddrive/Games");
        Bbs.WriteText("Ddrive/Games/Doom.EXE", "mz");
        std::filesystem::permissions(Bbs.PathOf("Ddrive/Games/Doom.EXE"),
                                     std::filesystem::perms::owner_exec,
                                     std::filesystem::perm_options::add);
        // Two files whose names differ only in case: this needs a file system that tells them
        // apart, or the second write would replace the first.
        Bbs.WriteText("exact.txt", "exact");
        Bbs.WriteText("EXACT.TXT", "EXACT");
    }
    // Drive C: is a folder below the base, so C:\.. has a real parent on the disk that a view
    // could reach.
    [[nodiscard]] std::vector<platform::DriveMapping> Drives() const {
        return {{'C', Bbs.PathOf("Ra")}, {'D', Bbs.PathOf("Ddrive")}};
    }

    support::TempBbs Bbs;
};

TEST_P(MemoryFileViewAgrees, WithThePosixView) {
    // The memory view is loaded before the POSIX view writes anything.
    doubles::MemoryFileView memory(Bbs.Dir(), Drives());
    memory.Load(Bbs.Dir());
    posix::PosixFileView real(Bbs.Dir(), Drives());
    // The memory view is asked first. Its writes stay in memory, so the POSIX view still finds the
    // folder as SetUp left it.
    const std::string fromMemory = GetParam().Ask(memory);
    EXPECT_EQ(fromMemory, GetParam().Ask(real));
    // Each handle a question opened in the memory view must have been closed again.
    EXPECT_EQ(memory.OpenFiles(), 0U);
}

INSTANTIATE_TEST_SUITE_P(Questions, MemoryFileViewAgrees, ::testing::ValuesIn(Cases),
                         [](const auto& c) { return std::string(c.param.Name); });

// Copies share the bytes until one writes them: a run over a copy leaves the original as it was.
TEST(MemoryFileView, ACopyWritesItsOwnFiles) {
    doubles::MemoryFileView original("/bbs", {{'C', "/bbs"}});
    original.Put("/bbs/EXITINFO.BBS", B("old"));
    doubles::MemoryFileView copy = original;
    // The name differs in case from the stored one, yet the write must reach the existing file and
    // not add a second.
    ASSERT_TRUE(copy.ReplaceFile("C:\\exitinfo.bbs", B("new")).Ok());
    ASSERT_TRUE(copy.ReplaceFile("C:\\TEMP.TMP", B("t")).Ok());
    EXPECT_EQ(copy.Bytes("/bbs/EXITINFO.BBS"), B("new"));
    EXPECT_EQ(original.Bytes("/bbs/EXITINFO.BBS"), B("old"));
    // Replacing EXITINFO.BBS adds no entry, so TEMP.TMP accounts for the only difference.
    EXPECT_EQ(copy.Entries().size(), original.Entries().size() + 1);
    // The copy's new name is its own: the original still finds none.
    EXPECT_TRUE(original.Search("C:\\TEMP.TMP", 0).empty());
    EXPECT_EQ(copy.Search("C:\\TEMP.TMP", 0).size(), 1U);
}

} // namespace
