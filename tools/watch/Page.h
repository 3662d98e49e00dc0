// The page the watch tool serves and its script, built into the program from index.html and
// watch.js beside this file.
#pragma once

namespace tools {

extern const char* const WatchPageHtml;
extern const char* const WatchPageScript;

} // namespace tools
