// A screen file of any size and content shown through the door's chunked reading, with the file
// view's reads cut anywhere: the caller gets the file's bytes in order, all of them or, after a
// stop key, a whole number of chunks; the local screen is the file drawn in one piece.
#include "console/AnsiRenderer.h"
#include "console/Console.h"
#include "door/FileDisplay.h"
#include "door/Session.h"
#include "fuzz/ScratchFolder.h"
#include "platform/Clock.h"
#include "platform/Platform.h"
#include "platform/ProgramExit.h"
#include "platform/posix/PosixFileView.h"
#include "tests/doubles/LoopbackLink.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace {

using platform::FileResult;

constexpr std::size_t ChunkSize = 80;
constexpr std::size_t PieceSize = 4096; // what the door asks of the file at a time

const std::string& Folder() {
    return fuzz::ScratchFolder("screenfilefuzz");
}

// The real view, its piece reads cut to the sizes given, in turn.
class CuttingFileView final : public platform::FileView {
public:
    CuttingFileView(platform::FileView& real, std::vector<std::size_t> cuts)
        : inner(real), sizes(std::move(cuts)) {}

    std::vector<platform::DirEntry> Search(std::string_view p, std::uint8_t a) override {
        return inner.Search(p, a);
    }
    std::optional<std::string> HostPath(std::string_view p) override { return inner.HostPath(p); }
    FileResult ReadRecord(std::string_view p, std::span<std::uint8_t> b) override {
        return inner.ReadRecord(p, b);
    }
    FileResult ReadAll(std::string_view p, std::vector<std::uint8_t>& c) override {
        return inner.ReadAll(p, c);
    }
    FileResult OpenForReading(std::string_view p, int& h) override {
        return inner.OpenForReading(p, h);
    }
    FileResult ReadPiece(int h, std::span<std::uint8_t> b, std::size_t& got) override {
        const std::size_t cut = sizes.empty() ? b.size() : sizes[next++ % sizes.size()];
        return inner.ReadPiece(h, b.first(std::min(b.size(), cut)), got);
    }
    FileResult CloseForReading(int h) override { return inner.CloseForReading(h); }
    FileResult ReplaceFile(std::string_view p, std::span<const std::uint8_t> b) override {
        return inner.ReplaceFile(p, b);
    }
    FileResult WriteInPlace(std::string_view p, std::uint64_t o,
                            std::span<const std::uint8_t> b) override {
        return inner.WriteInPlace(p, o, b);
    }
    platform::RecordRewrite RewriteRecord(std::string_view p, std::int64_t n,
                                          std::span<const std::uint8_t> k,
                                          std::span<const std::uint8_t> r) override {
        return inner.RewriteRecord(p, n, k, r);
    }

private:
    platform::FileView& inner;
    std::vector<std::size_t> sizes;
    std::size_t next = 0;
};

void StartSession() {
    console::Screen = console::ConsoleState{};
    console::InitConsole();
    console::InitRenderer();
    door::Session = door::DoorSession{};
    door::Session.Ansi = 1;
    door::Session.TextOnly = 0;
    door::Session.RemoteActive = 1;
    door::Session.Baud = 38400;
}

// Where the chunks of a file end when each piece read is cut in chunks of its own: every 80 bytes
// of a piece, and at the piece's end. (Chunks of 80 bytes across pieces end at multiples of 80.)
std::set<std::size_t> ChunkEnds(std::size_t fileSize, const std::vector<std::size_t>& cuts) {
    std::set<std::size_t> ends;
    std::size_t at = 0;
    for (std::size_t i = 0; at < fileSize; ++i) {
        const std::size_t cut = cuts.empty() ? PieceSize : cuts[i % cuts.size()];
        const std::size_t piece = std::min({PieceSize, cut, fileSize - at});
        for (std::size_t done = 0; done < piece;) {
            done = std::min(piece, done + ChunkSize);
            ends.insert(at + done);
        }
        at += piece;
    }
    return ends;
}

bool SameScreen(const base::ScreenImage& a, const base::ScreenImage& b) {
    for (int r = 1; r <= a.Rows; ++r) {
        const auto x = a.Row(r);
        const auto y = b.Row(r);
        for (int c = 0; c < a.Columns; ++c) {
            const auto i = static_cast<std::size_t>(c);
            if (x[i].Char != y[i].Char || x[i].Attribute != y[i].Attribute) {
                return false;
            }
        }
    }
    return a.CursorColumn == b.CursorColumn && a.CursorRow == b.CursorRow;
}

} // namespace

// Byte 0: bit 0 a stop key, pressed by the caller at the poll of bits 1-7; byte 1: how many cut
// sizes follow (up to 7), each one byte (0 reads as 1); then the screen file.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) {
        return 0;
    }
    const bool stopKey = (data[0] & 1) != 0;
    const int stopAtPoll = 1 + (data[0] >> 1);
    const std::size_t cutCount = std::min<std::size_t>(data[1] % 8, size - 2);
    std::vector<std::size_t> cuts;
    for (std::size_t i = 0; i < cutCount; ++i) {
        cuts.push_back(std::max<std::size_t>(1, data[2 + i]));
    }
    const std::span<const std::uint8_t> file(data + 2 + cutCount, size - 2 - cutCount);
    fuzz::WriteWholeFile(Folder() + "/SCREEN.ANS", file.data(), file.size());

    posix::PosixFileView real(Folder(), {});
    CuttingFileView files(real, cuts);
    platform::VirtualClock clock;
    doubles::LoopbackLink link;
    if (stopKey) {
        link.Deliver(stopAtPoll, {'s'});
    }
    platform::Host = platform::Platform{};
    platform::Host.Files = &files;
    platform::Host.Time = &clock;
    platform::Host.Link = &link;
    platform::Host.Options.DelayUnit = std::chrono::milliseconds(0);
    std::uint8_t lastKey = 0;
    StartSession();
    try {
        const base::KeySet stops = stopKey ? base::KeySet{'S'} : base::KeySet{};
        door::ShowFile("SCREEN", stops, base::KeySet{'P'}, lastKey);
    } catch (const platform::ProgramExit&) {
        std::abort(); // a file that opened is read to its end
    }
    link.Flush();
    const base::ScreenImage shown = console::Screen.Image;
    platform::Host = platform::Platform{};

    const std::vector<std::uint8_t>& sent = link.Sent;
    if (sent.size() > file.size() || !std::equal(sent.begin(), sent.end(), file.begin())) {
        std::abort(); // the file's own bytes, in order
    }
    if (sent.size() < file.size()) {
        // Only a stop key ends a screen early, and only between chunks.
        const bool chunkEnd =
            sent.size() % ChunkSize == 0 || ChunkEnds(file.size(), cuts).contains(sent.size());
        if (!stopKey || lastKey != 'S' || !chunkEnd) {
            std::abort();
        }
    }
    platform::Host.Time = &clock;
    StartSession();
    console::Render(std::string_view(
        static_cast<const char*>(static_cast<const void*>(sent.data())), sent.size()));
    const bool same = SameScreen(shown, console::Screen.Image);
    platform::Host = platform::Platform{};
    if (!same) {
        std::abort(); // drawn in chunks as in one piece
    }
    return 0;
}
