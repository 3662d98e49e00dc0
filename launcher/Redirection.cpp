#include "launcher/Redirection.h"

#include <string>
#include <string_view>

namespace launcher {
namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// The delimiters that end a file name, but "/": on this system it separates directories, so a
// name such as logs/out.txt stays whole.
bool EndsName(char c) {
    return std::string_view(";,=+\"[]|<> \t").find(c) != std::string_view::npos;
}

} // namespace

bool ParseRedirections(base::Text& tail, std::size_t position, RedirectionSet& set) {
    const std::string_view text = tail.View();
    if (position == 0 || position > text.size()) {
        return false;
    }
    std::size_t pos = position - 1;
    for (;;) {
        bool append = false;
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
    if (const auto slash = name.find_last_of("\\/:"); slash != std::string_view::npos) {
        name.remove_prefix(slash + 1);
    }
    name = name.substr(0, name.find('.'));
    return name.size() == 3 && (name[0] | 0x20) == 'n' && (name[1] | 0x20) == 'u' &&
           (name[2] | 0x20) == 'l';
}

} // namespace launcher
