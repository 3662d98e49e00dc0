// A CP437 string with a fixed capacity, as the host files and the door's records hold text.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace base {

template <std::size_t Max>
class BoundedString {
    static_assert(Max >= 1 && Max <= 255, "a length byte holds at most 255");

public:
    constexpr BoundedString() = default;
    constexpr BoundedString(std::string_view text) { Assign(text); } // NOLINT: cuts like assignment

    // Assignment cuts silently to the capacity.
    constexpr BoundedString& operator=(std::string_view text) {
        Assign(text);
        return *this;
    }

    constexpr void Assign(std::string_view text) {
        length = static_cast<std::uint8_t>(std::min(text.size(), Max));
        std::copy_n(text.begin(), length, chars.begin());
    }

    constexpr void Append(std::string_view text) {
        const std::size_t room = Max - length;
        const std::size_t n = std::min(room, text.size());
        std::copy_n(text.begin(), n, chars.begin() + length);
        length = static_cast<std::uint8_t>(length + n);
    }

    constexpr void Append(char c) { Append(std::string_view(&c, 1)); }

    [[nodiscard]] constexpr std::string_view View() const { return {chars.data(), length}; }
    [[nodiscard]] std::string Str() const { return std::string(View()); }
    [[nodiscard]] constexpr std::size_t Length() const { return length; }
    [[nodiscard]] constexpr bool Empty() const { return length == 0; }
    [[nodiscard]] static constexpr std::size_t Capacity() { return Max; }
    [[nodiscard]] constexpr char operator[](std::size_t i) const { return chars[i]; }

    // Only the live characters take part; the unused tail is of no meaning.
    friend constexpr bool operator==(const BoundedString& a, const BoundedString& b) {
        return a.View() == b.View();
    }
    friend constexpr bool operator==(const BoundedString& a, std::string_view b) {
        return a.View() == b;
    }

private:
    std::uint8_t length = 0;
    std::array<char, Max> chars{};
};

// The door's general text type: the longest string a length byte can describe.
using Text = BoundedString<255>;

} // namespace base
