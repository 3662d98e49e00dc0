// The drop-file readers on arbitrary bytes: every kind reads any file without a crash, keeps no
// control byte in a text it hands on, and names only lines the file has (or the one it lacks).
#include "door/DropFiles.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

namespace {

void CheckText(const std::string& text) {
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 32 || b == 127) {
            std::abort();
        }
    }
    if (text.size() > 255) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    for (const auto kind :
         {door::DropFileKind::Door32, door::DropFileKind::DoorSys, door::DropFileKind::DorInfo,
          door::DropFileKind::ChainTxt, door::DropFileKind::BbsDev}) {
        const door::DropFileDetails d = door::ParseDropFile(kind, bytes);
        CheckText(d.Handle);
        CheckText(d.Location);
        // DORINFO's name is two lines joined.
        if (d.Name.size() > 511) {
            std::abort();
        }
        for (const auto& problem : d.Problems) {
            // A file that breaks its format may do so where a line is missing.
            if (problem.Line < 1 || problem.Line > d.Lines + (d.Broken ? 1 : 0)) {
                std::abort();
            }
            for (const char c : problem.What) {
                if (c == '\r' || c == '\n' || c == '\x1b') {
                    std::abort();
                }
            }
        }
        if (d.CommType && (*d.CommType < 0 || *d.CommType > 2)) {
            std::abort();
        }
        if (d.ScreenLength == 0) {
            std::abort();
        }
    }
    return 0;
}
