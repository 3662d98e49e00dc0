/*
 * Checks how redirections are parsed out of a command tail and which names count as the null
 * device. ParseRedirections gets the tail, the position of the first redirection sign and a set
 * with a slot each for input, output and error; on success it cuts the tail at that sign. No file
 * is opened here, as the work is on text alone.
 */
#include "launcher/Redirection.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using launcher::ParseRedirections;
using launcher::RedirectionSet;

// A slot as text: the name, "+" when appended; "-" when empty.
std::string Slot(const std::optional<launcher::RedirectionName>& slot) {
    if (!slot) {
        return "-";
    }
    return slot->Name.Str() + (slot->Append ? "+" : "");
}

// One tail and what parsing leaves of it; the last three fields are slots in the form Slot writes.
struct TailCase {
    const char* Tail;
    bool Parses;
    const char* Kept; // the tail afterwards
    const char* Input;
    const char* Output;
    const char* Error;
};

TEST(ParseRedirections, AcceptsTheDosFormsAndCutsTheTail) {
    const TailCase cases[] = {
        {"sort <in.txt >out.txt", true, "sort ", "in.txt", "out.txt", "-"},
        {"x >>log.txt", true, "x ", "-", "log.txt+", "-"},
        {"x >&err.txt", true, "x ", "-", "-", "err.txt"},
        {"x >&>err.txt", true, "x ", "-", "-", "err.txt+"},
        {"x >  \tspaced.txt", true, "x ", "-", "spaced.txt", "-"},
        {"x >log.txt extra", true, "x ", "-", "log.txt", "-"},
        {"x >out.txt|more", true, "x ", "-", "out.txt", "-"},
        {"x <a>b>&c", true, "x ", "a", "b", "c"},
        // "/" separates directories here, so it stays inside a name.
        {"x >logs/out.txt", true, "x ", "-", "logs/out.txt", "-"},
        // A stream named twice, or an empty name: the tail stays as it was.
        {"x >a >b", false, "x >a >b", "-", "a", "-"},
        {"x <a <b", false, "x <a <b", "a", "-", "-"},
        {"x >", false, "x >", "-", "-", "-"},
        {"x >> ", false, "x >> ", "-", "-", "-"},
        {"x > |y", false, "x > |y", "-", "-", "-"},
    };
    for (const auto& c : cases) {
        base::Text tail(c.Tail);
        RedirectionSet set;
        // Positions count from 1: in "sort <in.txt" the sign has index 5, so 6 is passed.
        const std::size_t first = tail.View().find_first_of("<>") + 1;
        EXPECT_EQ(ParseRedirections(tail, first, set), c.Parses) << c.Tail;
        EXPECT_EQ(tail.View(), c.Kept) << c.Tail;
        EXPECT_EQ(Slot(set.Input), c.Input) << c.Tail;
        // Slots filled before a failure keep their names: "x >a >b" fails at the second name, yet
        // output still holds "a".
        EXPECT_EQ(Slot(set.Output), c.Output) << c.Tail;
        EXPECT_EQ(Slot(set.Error), c.Error) << c.Tail;
    }
}

// In a tail of one character the sole valid position is 1, so 0 and 2 are the nearest misses on
// either side.
TEST(ParseRedirections, APositionOutsideTheTailFails) {
    base::Text tail("x");
    RedirectionSet set;
    EXPECT_FALSE(ParseRedirections(tail, 0, set));
    EXPECT_FALSE(ParseRedirections(tail, 2, set));
    EXPECT_EQ(tail.View(), "x");
}

TEST(IsNullDevice, NulInAnyDirectoryWithAnyExtension) {
    for (const char* name :
         {"NUL", "nul", "Nul.txt", "C:\\NUL", "c:\\temp\\nul.log", "d:nul", "logs/NUL"}) {
        EXPECT_TRUE(launcher::IsNullDevice(name)) << name;
    }
    // NUL has to be the whole last part of the path before its extension: as a directory or as the
    // start of a longer name it does not count.
    for (const char* name : {"", "NULL", "NU", "ANUL", "NUL\\x.txt", "nulx.txt", "C:\\"}) {
        EXPECT_FALSE(launcher::IsNullDevice(name)) << name;
    }
}

} // namespace
