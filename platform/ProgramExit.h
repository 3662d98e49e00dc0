// The one way out of the program: thrown by every end, caught only by the entry point.
#pragma once

#include <cstdint>

namespace platform {

// Deliberately not a std::exception, so that no handler below main() swallows it.
struct ProgramExit {
    int Code;
};

// Ends the run with the given exit code.
[[noreturn]] inline void EndProgram(int code) {
    throw ProgramExit{code};
}

} // namespace platform
