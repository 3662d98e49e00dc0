// A folder of the fuzz process's own for targets that need real files, removed at exit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <unistd.h>

namespace fuzz {

// Made on the first call; the name holds the target's name and the process id, so that targets
// run side by side never share one.
inline const std::string& ScratchFolder(const char* target) {
    // Never destroyed: the handler that removes the folder at exit still needs the name.
    static const std::string* dir = [target] {
        const std::string d = (std::filesystem::temp_directory_path() /
                               ("trevolan-" + std::string(target) + "-" + std::to_string(getpid())))
                                  .string();
        std::filesystem::create_directories(d);
        std::atexit([] { std::filesystem::remove_all(*dir); });
        return new std::string(d);
    }();
    return *dir;
}

// Writes the bytes as the whole of the file at path.
inline void WriteWholeFile(const std::string& path, const std::uint8_t* data, std::size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(static_cast<const void*>(data)),
              static_cast<std::streamsize>(size));
}

inline void WriteWholeFile(const std::string& path, std::string_view text) {
    WriteWholeFile(path, static_cast<const std::uint8_t*>(static_cast<const void*>(text.data())),
                   text.size());
}

} // namespace fuzz
