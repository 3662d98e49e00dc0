/*
 * Splits DOS paths into drive, root flag and components, and compares single names with 8.3
 * patterns. Letter case is ignored through one ASCII upper-casing helper, so bytes above 127 must
 * match exactly. Nothing here touches the disk or keeps state between calls.
 */
#include "platform/DosPath.h"

namespace platform {
namespace {

char Fold(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// One part (name or extension) against its pattern part.
bool MatchPart(std::string_view name, std::string_view pattern) {
    std::size_t i = 0;
    for (std::size_t p = 0; p < pattern.size(); ++p) {
        const char pc = pattern[p];
        if (pc == '*') {
            return true;
        }
        if (pc == '?') {
            if (i < name.size()) {
                ++i;
            }
            continue;
        }
        if (i >= name.size() || Fold(name[i]) != Fold(pc)) {
            return false;
        }
        ++i;
    }
    return i == name.size();
}

} // namespace

DosPath SplitDosPath(std::string_view path) {
    DosPath result;
    if (path.size() >= 2 && path[1] == ':' &&
        ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'))) {
        result.Drive = Fold(path[0]);
        path.remove_prefix(2);
    }
    if (!path.empty() && (path[0] == '\\' || path[0] == '/')) {
        result.Rooted = true;
    }
    std::size_t start = 0;
    // Runs one step past the last character so that the end of the path closes the final
    // component: "A\B" adds "B" at i = 3.
    for (std::size_t i = 0; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '\\' || path[i] == '/') {
            if (i > start) {
                result.Components.emplace_back(path.substr(start, i - start));
            }
            start = i + 1;
        }
    }
    return result;
}

bool HasWildcards(std::string_view name) {
    return name.find_first_of("?*") != std::string_view::npos;
}

bool MatchesDosPattern(std::string_view name, std::string_view pattern) {
    // The pattern splits at its first dot, the name at its last: "A.B.TXT" against "*.TXT"
    // compares "A.B" with "*" and "TXT" with "TXT". Without a dot the pattern's extension is
    // empty, so "*" matches "README" but not "README.TXT".
    const auto pdot = pattern.find('.');
    const auto pname = pattern.substr(0, pdot);
    const auto pext =
        pdot == std::string_view::npos ? std::string_view{} : pattern.substr(pdot + 1);
    // A name's extension follows its last dot; a leading dot belongs to the name.
    auto ndot = name.rfind('.');
    if (ndot == 0) {
        ndot = std::string_view::npos;
    }
    const auto nname = name.substr(0, ndot);
    const auto next = ndot == std::string_view::npos ? std::string_view{} : name.substr(ndot + 1);
    return MatchPart(nname, pname) && MatchPart(next, pext);
}

bool SameNameIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (Fold(a[i]) != Fold(b[i])) {
            return false;
        }
    }
    return true;
}

} // namespace platform
