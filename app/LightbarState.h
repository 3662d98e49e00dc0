// The lightbar's state that every menu shares, and that a reading of the settings sets back.
#pragma once

#include <cstdint>

namespace app {

struct LightbarState {
    std::uint16_t Selection = 0; // the highlighted entry, from 1
    std::uint16_t PreviousSelection = 0;
    std::uint8_t LastKey = 0;
};

inline LightbarState Lightbar;

} // namespace app
