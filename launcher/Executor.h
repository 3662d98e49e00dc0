// Running a child program for the door: resolution, batch files, redirections, the result code.
//
// The door this grew from swapped nearly all of its memory out (to expanded memory, extended
// memory or a swap file) and left a small resident loader behind while the child ran, because
// parent and child shared one address space. Here a child gets its own memory, so the door runs
// it directly: there is no swap medium, no resident part and no swap file, and the swap options
// are accepted and change nothing. The results that only swapping could give (0x0101 no medium,
// 0x0102, 0x0501 a damaged memory chain, 0x0502 a failed image write) never occur.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace launcher {

// The door's own standard input, output and error.
inline constexpr std::array<int, 3> DoorStandardStreams{0, 1, 2};

// Runs program (empty: the command processor itself) with the command tail and returns:
//   0x00nn  the child ended with exit code nn
//   0x0100  the child was ended by Ctrl-C (the interrupt signal)
//   0x02ss  the child was ended by signal ss: it did not end of its own accord, the nearest of
//           the old termination types being the end after a critical error
//   0x0200  the program was not found; 0x0201-0x0206 the name does not expand (ExpandPath's
//           errors -1 to -6); 0x0207 a batch file or an empty name and no command processor
//   0x03ee  the child could not be started, DOS error ee (2 not found, 3 path not found,
//           5 access denied, 8 not enough memory, 11 bad format)
//   0x0600  the redirections in the tail do not parse; 0x06ee a redirection file failed to
//           open with DOS error ee (nothing is left open)
// A .BAT file, or an empty name, runs through the command processor with its options first.
// The child gets streams (the door's descriptors) as its standard streams where the tail
// redirects none, and no other descriptor of the door. swapOptions change nothing here.
// A command tail as the program's arguments: blanks separate words, double quotes keep blanks
// inside one (the quotes themselves go), as the DOS C run-time library read its command tail.
[[nodiscard]] std::vector<std::string> SplitWords(std::string_view tail);

[[nodiscard]] std::uint16_t RunSwapped(std::string_view program, std::string_view tail,
                                       std::uint16_t swapOptions,
                                       const std::array<int, 3>& streams = DoorStandardStreams);

} // namespace launcher
