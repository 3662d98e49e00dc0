// A set over the 256 byte values, one bit each; empty means none.
#pragma once

#include <bitset>
#include <cstdint>
#include <initializer_list>

namespace base {

class KeySet {
public:
    constexpr KeySet() = default;
    KeySet(std::initializer_list<std::uint8_t> keys) {
        for (auto k : keys) {
            Add(k);
        }
    }
    void Add(std::uint8_t key) { bits.set(key); }
    void Remove(std::uint8_t key) { bits.reset(key); }
    [[nodiscard]] bool Contains(std::uint8_t key) const { return bits.test(key); }
    [[nodiscard]] bool Empty() const { return bits.none(); }

private:
    std::bitset<256> bits;
};

} // namespace base
