// The page the watch tool serves and its script, built into the program from tools/watch/.
#pragma once

namespace tools {

extern const char* const WatchPageHtml;
extern const char* const WatchPageScript;

} // namespace tools
