#include "door/FileDisplay.h"

namespace door {

// Placeholder until screen files are shown.
void ShowFile(std::string_view, const base::KeySet&, const base::KeySet&, std::uint8_t&) {}

} // namespace door
