// The small pieces the parts of the POSIX file view share: host paths joined and keyed, the
// failures that count as a device's, and a DOS entry's attributes.
#pragma once

#include "platform/FileView.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <sys/stat.h>

namespace posix::fileview {

[[nodiscard]] std::string Join(const std::string& dir, std::string_view name);

// The form of a directory's path that the lookups are kept under: "dir/" and "dir" are one.
[[nodiscard]] std::string Key(const std::string& dir);

// A device that failed rather than a name that is missing: what DOS calls a critical error.
[[nodiscard]] bool IsStorageError(int error);
// Sets *failed (when given) if errno says a device failed.
void NoteStorageError(bool* failed);

[[nodiscard]] bool IsDirectory(const std::string& path, bool* failed = nullptr);

[[nodiscard]] platform::FileResult Fail(platform::FileResult::Stage stage, int error);

// The DOS attributes of the entry at path, named name, whose status is st.
[[nodiscard]] std::uint8_t AttributesOf(const std::string& path, std::string_view name,
                                        const struct stat& st);

} // namespace posix::fileview
