// The USERS.BBS name search and record rewrite of the real file view, on a file of any content
// and records of any size: the record written is the preferred one when it begins with the key,
// else the first that does, else none; nothing else in the file changes.
#include "fuzz/ScratchFolder.h"
#include "platform/posix/PosixFileView.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace {

const std::string& Folder() {
    return fuzz::ScratchFolder("userrecordfuzz");
}

std::vector<std::uint8_t> ReadBack(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Where the rewrite must land, found the plain way: every whole record looked at in turn.
std::optional<std::uint64_t> Expected(std::span<const std::uint8_t> file, std::size_t recordSize,
                                      std::int64_t preferred, std::span<const std::uint8_t> key) {
    const std::uint64_t records = file.size() / recordSize;
    const auto matches = [&](std::uint64_t i) {
        return std::equal(key.begin(), key.end(), file.begin() + static_cast<long>(i * recordSize));
    };
    if (preferred >= 0 && static_cast<std::uint64_t>(preferred) < records &&
        matches(static_cast<std::uint64_t>(preferred))) {
        return static_cast<std::uint64_t>(preferred);
    }
    for (std::uint64_t i = 0; i < records; ++i) {
        if (matches(i)) {
            return i;
        }
    }
    return std::nullopt;
}

} // namespace

// Bytes 0-2: the record size (1-32), the key's length (up to the record's), the preferred record
// (signed); then the key, the new record, and the file.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) {
        return 0;
    }
    const std::size_t recordSize = 1 + data[0] % 32;
    const std::size_t keyLength = data[1] % (recordSize + 1);
    const auto preferred = static_cast<std::int64_t>(static_cast<std::int8_t>(data[2]));
    std::span<const std::uint8_t> rest(data + 3, size - 3);
    if (rest.size() < keyLength + recordSize) {
        return 0;
    }
    const auto key = rest.first(keyLength);
    const auto record = rest.subspan(keyLength, recordSize);
    const auto file = rest.subspan(keyLength + recordSize);
    const std::string path = Folder() + "/USERS.BBS";
    fuzz::WriteWholeFile(path, file.data(), file.size());

    posix::PosixFileView files(Folder(), {});
    // The door asks in its own spelling; the file on disk has another case.
    const platform::RecordRewrite done = files.RewriteRecord("users.bbs", preferred, key, record);
    if (!done.Result.Ok()) {
        std::abort(); // a plain file that can be opened is always rewritten or left alone
    }
    const auto expected = Expected(file, recordSize, preferred, key);
    if (done.Record != expected) {
        std::abort();
    }
    std::vector<std::uint8_t> want(file.begin(), file.end());
    if (expected) {
        std::copy(record.begin(), record.end(),
                  want.begin() + static_cast<long>(*expected * recordSize));
    }
    if (ReadBack(path) != want) {
        std::abort(); // one record changed at most, and no byte beside it
    }
    return 0;
}
