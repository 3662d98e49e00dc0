// A file view that passes every call to a real one, except the one it was told to fail.
#pragma once

#include "platform/FileView.h"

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
        failOp = op;
        failNth = nth;
        result = failure;
    }

    [[nodiscard]] std::vector<platform::DirEntry> Search(std::string_view p,
                                                         std::uint8_t a) override {
        return inner.Search(p, a);
    }
    [[nodiscard]] std::optional<std::string> HostPath(std::string_view p) override {
        return inner.HostPath(p);
    }
    [[nodiscard]] platform::FileResult ReadRecord(std::string_view p,
                                                  std::span<std::uint8_t> b) override {
        return Failing(Operation::ReadRecord) ? result : inner.ReadRecord(p, b);
    }
    [[nodiscard]] platform::FileResult ReadAll(std::string_view p,
                                               std::vector<std::uint8_t>& c) override {
        return Failing(Operation::ReadAll) ? result : inner.ReadAll(p, c);
    }
    [[nodiscard]] platform::FileResult ReplaceFile(std::string_view p,
                                                   std::span<const std::uint8_t> b) override {
        return Failing(Operation::ReplaceFile) ? result : inner.ReplaceFile(p, b);
    }
    // Counted as a ReplaceFile: both replace a whole file.
    [[nodiscard]] platform::FileResult ReplaceHostFile(std::string_view p,
                                                       std::span<const std::uint8_t> b) override {
        return Failing(Operation::ReplaceFile) ? result : inner.ReplaceHostFile(p, b);
    }
    void RemoveStaleTemporaries(std::string_view p) override { inner.RemoveStaleTemporaries(p); }
    [[nodiscard]] platform::FileResult WriteInPlace(std::string_view p, std::uint64_t o,
                                                    std::span<const std::uint8_t> b) override {
        return Failing(Operation::WriteInPlace) ? result : inner.WriteInPlace(p, o, b);
    }

    [[nodiscard]] platform::RecordRewrite RewriteRecord(std::string_view p, std::int64_t n,
                                                        std::span<const std::uint8_t> k,
                                                        std::span<const std::uint8_t> r) override {
        if (Failing(Operation::RewriteRecord)) {
            return {result, std::nullopt};
        }
        return inner.RewriteRecord(p, n, k, r);
    }

    [[nodiscard]] platform::FileResult OpenForReading(std::string_view p, int& h) override {
        if (Failing(Operation::OpenForReading)) {
            h = -1;
            return result;
        }
        return inner.OpenForReading(p, h);
    }
    [[nodiscard]] platform::FileResult ReadPiece(int h, std::span<std::uint8_t> b,
                                                 std::size_t& got) override {
        if (Failing(Operation::ReadPiece)) {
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
        return Failing(Operation::CloseForReading) ? result : closed;
    }

    [[nodiscard]] std::optional<std::string> CurrentDirectory(char drive) override {
        return inner.CurrentDirectory(drive);
    }
    [[nodiscard]] std::optional<std::string> CanonicalDirectory(std::string_view p) override {
        return inner.CanonicalDirectory(p);
    }
    [[nodiscard]] bool TakeStorageFailure() override { return inner.TakeStorageFailure(); }

private:
    bool Failing(Operation op) {
        if (op != failOp) {
            return false;
        }
        return ++calls == failNth;
    }

    platform::FileView& inner;
    Operation failOp = Operation::ReadRecord;
    int failNth = 0;
    int calls = 0;
    platform::FileResult result;
};

} // namespace doubles
