// The PC keyboard's scan codes of the extended keys the door acts on (the byte after a 0).
#pragma once

#include <cstdint>

namespace base {

inline constexpr std::uint8_t ScanAltS = 31;
inline constexpr std::uint8_t ScanAltH = 35;
inline constexpr std::uint8_t ScanAltJ = 36;
inline constexpr std::uint8_t ScanAltL = 38;
inline constexpr std::uint8_t ScanAltX = 45;
inline constexpr std::uint8_t ScanAltC = 46;
inline constexpr std::uint8_t ScanUp = 72;
inline constexpr std::uint8_t ScanPgUp = 73;
inline constexpr std::uint8_t ScanLeft = 75;
inline constexpr std::uint8_t ScanRight = 77;
inline constexpr std::uint8_t ScanDown = 80;
inline constexpr std::uint8_t ScanPgDn = 81;

} // namespace base
