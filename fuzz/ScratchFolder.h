// A folder of the fuzz process's own for targets that need real files, removed at exit.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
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

} // namespace fuzz
