/*
 * Reads the redirections at the end of a command tail from left to right, one per pass of a loop,
 * and stores each name in the set's slot for its stream. The tail is shortened only after the last
 * one has parsed. A separate check recognises the null device by name alone, without looking at
 * the disk.
 */
#include "launcher/Redirection.h"

#include "launcher/CommandText.h"
#include "platform/DosPath.h"

#include <string>
#include <string_view>

namespace launcher {

bool ParseRedirections(base::Text& tail, std::size_t position, RedirectionSet& set) {
    const std::string_view text = tail.View();
    if (position == 0 || position > text.size()) {
        return false;
    }
    std::size_t pos = position - 1;
    for (;;) {
        bool append = false;
        // With ">&> e.txt" the "&" selects the error stream, the second ">" sets append, and the
        // name becomes "e.txt".
        char symbol = text[pos++];
        if (symbol != '<') {
            if (pos < text.size() && text[pos] == '&') {
                symbol = '&';
                ++pos;
            }
            if (pos < text.size() && text[pos] == '>') {
                append = true;
                ++pos;
            }
        }
        while (pos < text.size() && IsBlank(text[pos])) {
            ++pos;
        }
        const std::size_t start = pos;
        while (pos < text.size() && !EndsName(text[pos])) {
            ++pos;
        }
        if (pos == start) {
            return false;
        }
        std::optional<RedirectionName>& slot =
            symbol == '<' ? set.Input : (symbol == '&' ? set.Error : set.Output);
        if (slot) {
            return false;
        }
        slot = RedirectionName{text.substr(start, pos - start), append};
        while (pos < text.size() && IsBlank(text[pos])) {
            ++pos;
        }
        if (pos >= text.size() || (text[pos] != '<' && text[pos] != '>')) {
            break;
        }
    }
    // Whatever follows the last redirection goes with the rest of the cut-off text.
    const std::string kept(text.substr(0, position - 1)); // text is a view of tail
    tail = kept;
    return true;
}

bool IsNullDevice(std::string_view name) {
    // The colon counts as a separator too, so "c:nul" is reduced to "nul" just as "c:\nul.txt" is.
    if (const auto slash = name.find_last_of("\\/:"); slash != std::string_view::npos) {
        name.remove_prefix(slash + 1);
    }
    return platform::SameNameIgnoringCase(name.substr(0, name.find('.')), "NUL");
}

} // namespace launcher
