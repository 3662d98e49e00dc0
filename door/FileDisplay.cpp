#include "door/FileDisplay.h"

#include "base/BoundedString.h"
#include "console/AnsiRenderer.h"
#include "console/Console.h"
#include "door/HostPaths.h"
#include "door/Input.h"
#include "door/Output.h"
#include "door/Session.h"
#include "platform/DosPath.h"
#include "platform/Platform.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <string>
#include <vector>

namespace door {

namespace {

using platform::Host;

constexpr std::size_t ChunkSize = 80;
constexpr std::size_t LocalNameMax = 40;
// The largest block: what a fast link takes at once without holding the file in memory.
constexpr std::size_t MaxBlockChunks = 200;

// Chunks in a block, what the link sends in about 50 ms: the file is read a block at a time, and
// the link asked for keys once a block. A link with no line speed (a socket, a pipe) gets the
// largest block.
[[nodiscard]] std::size_t BlockChunks() {
    const std::uint32_t perSecond = Host.Link != nullptr ? Host.Link->BytesPerSecond() : 0;
    if (perSecond == 0) {
        return MaxBlockChunks;
    }
    return std::clamp<std::size_t>(perSecond / 20 / ChunkSize, 1, MaxBlockChunks);
}

// A screen file read in 80-byte chunks, whatever its size, through one buffer of a block.
class ScreenFile {
public:
    // Only a regular file the door may read: a directory, a device or a FIFO counts as absent,
    // and nothing here ever blocks. A read-only file counts (DOS opened screens for writing
    // too, but nothing writes them, and on a host they are often another user's). An entry that
    // is no regular file is passed over with the reason in the log (unless logged is false, for
    // a name tried before): the sysop sees nothing else of it.
    [[nodiscard]] static bool Open(std::string_view name, ScreenFile& file, bool logged = true) {
        if (name.empty() || platform::HasWildcards(name)) {
            return false;
        }
        const auto found = Host.Files->Search(name, platform::Attr::AnyEntry);
        if (found.size() != 1) {
            return false;
        }
        const std::uint8_t attributes = found.front().Attributes;
        if ((attributes & platform::Attr::Archive) == 0) {
            if (logged) {
                platform::LogEvent("screen " + std::string(name) +
                                   " passed over: " + WhyNotOpened(name));
            }
            return false;
        }
        int handle = -1;
        if (!Host.Files->OpenForReading(name, handle).Ok()) {
            return false;
        }
        file.handle = handle;
        file.name = name;
        file.size = static_cast<std::size_t>(found.front().Size);
        file.done = 0;
        file.piece.resize(BlockChunks() * ChunkSize);
        return true;
    }

    ScreenFile() = default;
    ~ScreenFile() {
        if (handle >= 0) {
            (void)Host.Files->CloseForReading(handle);
        }
    }
    ScreenFile(const ScreenFile&) = delete;
    ScreenFile& operator=(const ScreenFile&) = delete;

    // True when the next chunk lies whole in what was read already: what earlier chunks left
    // in the buffer stays where it is until then.
    [[nodiscard]] bool NextIsWhole() const { return length - pos >= ChunkSize; }

    // The next chunk of 80 bytes (the last one of the file shorter); empty at the end. A read
    // error ends the run.
    [[nodiscard]] std::string_view NextChunk() {
        if (length - pos >= ChunkSize) {
            const std::string_view whole(reinterpret_cast<const char*>(piece.data() + pos),
                                         ChunkSize);
            pos += ChunkSize;
            return whole;
        }
        // A chunk that a read's end cuts is put together from both reads.
        std::size_t n = 0;
        while (n < ChunkSize && (pos < length || Refill())) {
            const std::size_t take = std::min(ChunkSize - n, length - pos);
            std::copy_n(piece.begin() + static_cast<std::ptrdiff_t>(pos), take, chunk.begin() + n);
            pos += take;
            n += take;
        }
        return {chunk.data(), n};
    }

    // A close that fails ends the run with its error.
    void Close() {
        const int h = handle;
        handle = -1;
        if (auto closed = Host.Files->CloseForReading(h); !closed.Ok()) {
            closed.Transferred = done;
            IoErrorExit(closed, "closing", name, size);
        }
    }

private:
    // False at the end of the file.
    bool Refill() {
        if (atEnd) {
            return false;
        }
        std::size_t got = 0;
        if (auto read = Host.Files->ReadPiece(handle, piece, got); !read.Ok()) {
            read.Transferred += done;
            IoErrorExit(read, "reading", name, size);
        }
        done += got;
        pos = 0;
        length = got;
        atEnd = got == 0;
        return !atEnd;
    }

    int handle = -1;
    std::string name;     // as the door asked for it, for the log line of an I/O error
    std::size_t size = 0; // as the directory gave it when opened
    std::size_t done = 0; // bytes read so far
    std::vector<std::uint8_t> piece;
    std::size_t pos = 0;
    std::size_t length = 0;
    bool atEnd = false;
    std::array<char, ChunkSize> chunk{};
};

// The chunks read, handed to the caller and drawn on the local screen a run at a time: per chunk
// both cost more than its bytes, and 80-byte pieces split escape sequences onto the renderer's
// slow path. A run is handed over up to the last chunk read before any key is acted on, before
// any wait, and before the buffer the chunks lie in is read over, so the caller and the sysop
// never see less than the keys were looked at after; a run's bytes are the same for the caller
// as its chunks one by one. An end of the run meanwhile leaves the rest unsent.
class ChunkRun {
public:
    // With drawn, the local screen shows the caller's (ANSI or plain text).
    explicit ChunkRun(bool drawn) : local(drawn) {}

    void Add(std::string_view chunk) {
        if (chunk.data() != start + size) {
            Pass();
            start = chunk.data();
        }
        size += chunk.size();
    }
    [[nodiscard]] bool Full() const { return size >= RunBytes; }
    void Pass() {
        if (size == 0) {
            return;
        }
        const std::string_view run(start, size);
        start += size;
        size = 0;
        SendString(run);
        if (local) {
            console::Render(run);
        }
    }
    // True when the caller's terminal stands inside an escape sequence after the chunks read,
    // as the local renderer, which has read the same bytes, stands.
    [[nodiscard]] bool InsideSequence() {
        Pass();
        return local && console::Renderer.RenderState != console::RenderStateId::Text;
    }

private:
    static constexpr std::size_t RunBytes = 4096;
    bool local;
    const char* start = nullptr;
    std::size_t size = 0;
};

// The name up to and including its first ".", with another extension behind it.
[[nodiscard]] base::Text WithExtension(std::string_view name, std::string_view extension) {
    const std::size_t dot = name.find('.');
    base::Text result(name.substr(0, dot == std::string_view::npos ? name.size() : dot + 1));
    result.Append(extension);
    return result;
}

// What the sysop sees of a screen sent to a RIP or AVATAR caller: its ANSI variant.
void ShowLocalVariant(std::string_view opened) {
    const base::BoundedString<LocalNameMax> localName(WithExtension(opened, "ANS").View());
    ScreenFile local;
    if (!ScreenFile::Open(localName.View(), local)) {
        return;
    }
    for (std::string_view chunk = local.NextChunk(); !chunk.empty(); chunk = local.NextChunk()) {
        console::Render(chunk);
    }
    local.Close();
}

} // namespace

bool CheckStopKey(const base::KeySet& stopKeys, const base::KeySet& pauseKeys,
                  std::uint8_t& lastKey) {
    if (stopKeys.Empty() || !KeyAvailable()) {
        return false;
    }
    std::uint8_t key = GetKey();
    if (key >= 'a' && key <= 'z') {
        key = static_cast<std::uint8_t>(key - 'a' + 'A');
    }
    if (stopKeys.Contains(key)) {
        lastKey = key;
        return true;
    }
    if (pauseKeys.Contains(key)) {
        while (!AwaitKey(Forever)) {
        }
        (void)GetKey();
    }
    return false;
}

namespace {

// Bytes the door sends ahead of what the line has taken before it waits for the line's room: a
// caller who reads slowly, or not at all, is never more than this and the line's own buffer
// ahead of the screen the stop key acts on.
constexpr std::size_t SentAhead = 4096;

// Before the next chunk once SentAhead bytes wait: the line's room, with the keys looked at
// meanwhile when they may be; false when a stop key came.
[[nodiscard]] bool RoomForMore(const base::KeySet& stopKeys, const base::KeySet& pauseKeys,
                               std::uint8_t& lastKey, bool mayLook) {
    Host.Link->Flush();
    while (!AwaitOutputRoom(0, mayLook)) {
        if (CheckStopKey(stopKeys, pauseKeys, lastKey)) {
            return false;
        }
    }
    return true;
}

} // namespace

std::vector<base::Text> ScreenVariants(std::string_view name) {
    base::Text stem(name);
    if (const std::size_t dot = stem.View().find('.'); dot != std::string_view::npos) {
        std::string cut = stem.Str();
        cut.erase(dot, 4);
        stem = cut;
    }
    const bool rip = Session.Rip != 0;
    const bool avatar = Session.Avatar != 0;
    const bool ansi = Session.Ansi != 0;
    const bool textOnly = Session.TextOnly != 0;
    std::string_view first = ".RIP";
    if (textOnly && !rip) {
        first = ".ASC";
    } else if (ansi && !avatar && !rip) {
        first = ".ANS";
    } else if (avatar && !rip) {
        first = ".AVT";
    }
    base::Text tried = stem;
    tried.Append(first);
    std::vector<base::Text> variants{tried};
    // A fallback may name a file tried already.
    const std::array<std::pair<bool, std::string_view>, 3> fallbacks{
        {{ansi, "ANS"}, {avatar, "AVT"}, {!textOnly, "ASC"}}};
    for (const auto& [applies, extension] : fallbacks) {
        if (applies) {
            tried = WithExtension(tried.View(), extension);
            variants.push_back(tried);
        }
    }
    return variants;
}

void ShowFile(std::string_view name, const base::KeySet& stopKeys, const base::KeySet& pauseKeys,
              std::uint8_t& lastKey) {
    if (name.empty()) {
        return;
    }
    if (BitIsSet(base::Get(Session.User, UserField::Attribute), 1)) {
        ClearScreen();
    }
    const std::vector<base::Text> variants = ScreenVariants(name);
    ScreenFile file;
    bool opened = false;
    base::Text tried;
    for (std::size_t i = 0; i < variants.size(); ++i) {
        tried = variants[i];
        const bool triedBefore =
            std::find(variants.begin(), variants.begin() + static_cast<std::ptrdiff_t>(i), tried) !=
            variants.begin() + static_cast<std::ptrdiff_t>(i);
        if (ScreenFile::Open(tried.View(), file, !triedBefore)) {
            opened = true;
            break;
        }
    }
    if (!opened) {
        console::WriteRun(tried.View());
        console::WriteText(" not found\r\n");
        return;
    }

    const bool rip = Session.Rip != 0;
    const bool avatar = Session.Avatar != 0;
    const CallerOnly callerOnly;
    if (rip || avatar) {
        ShowLocalVariant(tried.View());
    }
    if (rip) {
        SendString("\r");
    }
    const bool looks = !stopKeys.Empty();
    ChunkRun run(!rip && !avatar);
    // After each chunk the keys already received are looked at, which costs nothing; the link
    // and the sysop's frontends are asked once a block, which flushes what the block sent.
    const std::size_t blockChunks = BlockChunks();
    std::size_t chunksToAsk = blockChunks;
    // A hot-key that acted between the halves of an escape sequence would leave the caller the
    // rest of it as text once the file goes on: keys wait for the chunk that ends it, one chunk
    // at most, so that a file that never ends one still stops.
    bool waitedForEscape = false;
    for (;;) {
        if (!file.NextIsWhole()) {
            run.Pass();
        }
        const std::string_view chunk = file.NextChunk();
        if (chunk.empty()) {
            break;
        }
        run.Add(chunk);
        bool mayLook = looks;
        const bool askLink = --chunksToAsk == 0;
        if (askLink) {
            chunksToAsk = blockChunks;
        }
        if (looks && (askLink || KeyReceived())) {
            mayLook = !run.InsideSequence() || waitedForEscape;
            waitedForEscape = !mayLook;
            if (mayLook && CheckStopKey(stopKeys, pauseKeys, lastKey)) {
                break;
            }
        }
        if (run.Full()) {
            run.Pass();
        }
        if (Host.Link != nullptr && Host.Link->Unsent() >= SentAhead &&
            !RoomForMore(stopKeys, pauseKeys, lastKey, mayLook && !run.InsideSequence())) {
            break;
        }
    }
    run.Pass();
    file.Close();
}

} // namespace door
