// A file view that passes every call to a real one, except the one it was told to fail; it keeps
// the list of the calls that can fail, so that a test can fail each of them in turn.
#pragma once

#include "platform/FileView.h"

#include <map>
#include <string>
#include <vector>

namespace doubles {

class FailingFileView final : public platform::FileView {
public:
    explicit FailingFileView(platform::FileView& real) : inner(real) {}

    enum class Operation {
        ReadRecord,
        ReadAll,
        ReplaceFile,
        WriteInPlace,
        RewriteRecord,
        OpenForReading,
        ReadPiece,
        CloseForReading
    };
    // The Nth call (from 1) of the operation fails at the stage with the DOS error.
    void FailCall(Operation op, int nth, platform::FileResult failure) {
        anyOp = false;
        failOp = op;
        failNth = nth;
        result = failure;
    }
    // The Nth call (from 1) of any operation that can fail does so; 0 fails none.
    void FailAnyCall(int nth, platform::FileResult failure) {
        anyOp = true;
        failNth = nth;
        result = failure;
    }

    struct Call {
        Operation Op;
        std::string Path; // as the door gave it; a piece read or a close names what was opened
    };
    // Every call that can fail, in order, the failed one included.
    std::vector<Call> Calls;

    [[nodiscard]] std::vector<platform::DirEntry> Search(std::string_view p,
                                                         std::uint8_t a) override {
        return inner.Search(p, a);
    }
    [[nodiscard]] std::optional<std::string> HostPath(std::string_view p) override {
        return inner.HostPath(p);
    }
    [[nodiscard]] platform::FileResult ReadRecord(std::string_view p,
                                                  std::span<std::uint8_t> b) override {
        return Failing(Operation::ReadRecord, p) ? result : inner.ReadRecord(p, b);
    }
    [[nodiscard]] platform::FileResult ReadAll(std::string_view p,
                                               std::vector<std::uint8_t>& c) override {
        return Failing(Operation::ReadAll, p) ? result : inner.ReadAll(p, c);
    }
    [[nodiscard]] platform::FileResult ReplaceFile(std::string_view p,
                                                   std::span<const std::uint8_t> b) override {
        return Failing(Operation::ReplaceFile, p) ? result : inner.ReplaceFile(p, b);
    }
    // Counted as a ReplaceFile: both replace a whole file.
    [[nodiscard]] platform::FileResult ReplaceHostFile(std::string_view p,
                                                       std::span<const std::uint8_t> b) override {
        return Failing(Operation::ReplaceFile, p) ? result : inner.ReplaceHostFile(p, b);
    }
    void RemoveStaleTemporaries(std::string_view p) override { inner.RemoveStaleTemporaries(p); }
    [[nodiscard]] platform::FileResult WriteInPlace(std::string_view p, std::uint64_t o,
                                                    std::span<const std::uint8_t> b) override {
        return Failing(Operation::WriteInPlace, p) ? result : inner.WriteInPlace(p, o, b);
    }

    [[nodiscard]] platform::RecordRewrite RewriteRecord(std::string_view p, std::int64_t n,
                                                        std::span<const std::uint8_t> k,
                                                        std::span<const std::uint8_t> r) override {
        if (Failing(Operation::RewriteRecord, p)) {
            // A held lock names the record it holds; no other failure names any.
            const bool held = result.Failed == platform::FileResult::Stage::Held;
            return {result,
                    held ? std::optional(static_cast<std::uint64_t>(n < 0 ? 0 : n)) : std::nullopt};
        }
        return inner.RewriteRecord(p, n, k, r);
    }

    [[nodiscard]] platform::FileResult OpenForReading(std::string_view p, int& h) override {
        if (Failing(Operation::OpenForReading, p)) {
            h = -1;
            return result;
        }
        const platform::FileResult opened = inner.OpenForReading(p, h);
        if (opened.Ok()) {
            openedNames[h] = std::string(p);
        }
        return opened;
    }
    [[nodiscard]] platform::FileResult ReadPiece(int h, std::span<std::uint8_t> b,
                                                 std::size_t& got) override {
        if (Failing(Operation::ReadPiece, OpenedName(h))) {
            got = 0;
            return result;
        }
        return inner.ReadPiece(h, MostPerRead > 0 ? b.first(std::min(b.size(), MostPerRead)) : b,
                               got);
    }
    // When set, a read brings at most this many bytes, as reads may.
    std::size_t MostPerRead = 0;
    // A failed close still closes the real file, as a close that reports an error has.
    [[nodiscard]] platform::FileResult CloseForReading(int h) override {
        const platform::FileResult closed = inner.CloseForReading(h);
        return Failing(Operation::CloseForReading, OpenedName(h)) ? result : closed;
    }

    [[nodiscard]] std::optional<std::string> CurrentDirectory(char drive) override {
        return inner.CurrentDirectory(drive);
    }
    [[nodiscard]] std::optional<std::string> CanonicalDirectory(std::string_view p) override {
        return inner.CanonicalDirectory(p);
    }
    [[nodiscard]] bool TakeStorageFailure() override { return inner.TakeStorageFailure(); }

private:
    bool Failing(Operation op, std::string_view path) {
        Calls.push_back({op, std::string(path)});
        if (!anyOp && op != failOp) {
            return false;
        }
        return ++calls == failNth;
    }
    std::string OpenedName(int handle) const {
        const auto found = openedNames.find(handle);
        return found == openedNames.end() ? std::string() : found->second;
    }

    platform::FileView& inner;
    bool anyOp = false;
    Operation failOp = Operation::ReadRecord;
    int failNth = 0;
    int calls = 0;
    platform::FileResult result;
    std::map<int, std::string> openedNames;
};

} // namespace doubles
