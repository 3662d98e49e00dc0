// Typed little-endian fields at fixed offsets of a host file's byte image.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace base {

// Reads and writes numbers, texts and nested blocks straight in a byte array, whatever the
// machine's own byte order and alignment. A field is a small value holding its offset, and its
// type picks the Get and Set overload, so the offset is written once and both directions use it.
// Get and Set do no range check of their own; Fits tells whether a field lies wholly inside a
// record of a given size.
template <std::size_t Size>
using ByteRecord = std::array<std::uint8_t, Size>;

struct U8Field {
    std::size_t Offset;
    static constexpr std::size_t Width = 1;
};
struct U16Field {
    std::size_t Offset;
    static constexpr std::size_t Width = 2;
};
struct I16Field {
    std::size_t Offset;
    static constexpr std::size_t Width = 2;
};
struct I32Field {
    std::size_t Offset;
    static constexpr std::size_t Width = 4;
};
// A length byte followed by room for Max characters.
struct TextField {
    std::size_t Offset;
    std::size_t Max;
    [[nodiscard]] constexpr std::size_t Width() const { return Max + 1; }
};
// A run of bytes carried as a block (a nested record).
struct BlockField {
    std::size_t Offset;
    std::size_t Width;
};

// Size has to be named by the caller, as no argument carries it. The end is exclusive: a two-byte
// field at offset 9 fits a record of 11 bytes (9 + 2 = 11) but not one of 10.
template <std::size_t Size>
constexpr bool Fits(U8Field f) {
    return f.Offset + 1 <= Size;
}
template <std::size_t Size>
constexpr bool Fits(U16Field f) {
    return f.Offset + 2 <= Size;
}
template <std::size_t Size>
constexpr bool Fits(I16Field f) {
    return f.Offset + 2 <= Size;
}
template <std::size_t Size>
constexpr bool Fits(I32Field f) {
    return f.Offset + 4 <= Size;
}
// The length byte counts too: Max 8 at offset 0 needs 9 bytes.
template <std::size_t Size>
constexpr bool Fits(TextField f) {
    return f.Offset + f.Width() <= Size;
}
template <std::size_t Size>
constexpr bool Fits(BlockField f) {
    return f.Offset + f.Width <= Size;
}

template <std::size_t Size>
[[nodiscard]] constexpr std::uint8_t Get(const ByteRecord<Size>& r, U8Field f) {
    return r[f.Offset];
}
template <std::size_t Size>
constexpr void Set(ByteRecord<Size>& r, U8Field f, std::uint8_t v) {
    r[f.Offset] = v;
}

template <std::size_t Size>
[[nodiscard]] constexpr std::uint16_t Get(const ByteRecord<Size>& r, U16Field f) {
    // The low byte comes first: 0x34, 0x12 reads as 0x1234.
    return static_cast<std::uint16_t>(r[f.Offset] | (r[f.Offset + 1] << 8));
}
template <std::size_t Size>
constexpr void Set(ByteRecord<Size>& r, U16Field f, std::uint16_t v) {
    r[f.Offset] = static_cast<std::uint8_t>(v & 0xFF);
    r[f.Offset + 1] = static_cast<std::uint8_t>(v >> 8);
}

template <std::size_t Size>
[[nodiscard]] constexpr std::int16_t Get(const ByteRecord<Size>& r, I16Field f) {
    // The same 16 bits taken as two's complement: 0xFE, 0xFF gives 0xFFFE, which is -2.
    return static_cast<std::int16_t>(Get(r, U16Field{f.Offset}));
}
template <std::size_t Size>
constexpr void Set(ByteRecord<Size>& r, I16Field f, std::int16_t v) {
    Set(r, U16Field{f.Offset}, static_cast<std::uint16_t>(v));
}

template <std::size_t Size>
[[nodiscard]] constexpr std::int32_t Get(const ByteRecord<Size>& r, I32Field f) {
    // Each byte is widened to unsigned before its shift; as a plain int, a top byte of 0x80 or
    // more would be shifted into the sign bit.
    const std::uint32_t v = static_cast<std::uint32_t>(r[f.Offset]) |
                            (static_cast<std::uint32_t>(r[f.Offset + 1]) << 8) |
                            (static_cast<std::uint32_t>(r[f.Offset + 2]) << 16) |
                            (static_cast<std::uint32_t>(r[f.Offset + 3]) << 24);
    return static_cast<std::int32_t>(v);
}
template <std::size_t Size>
constexpr void Set(ByteRecord<Size>& r, I32Field f, std::int32_t v) {
    // Unsigned, so that the shifts below move bits without a sign.
    const auto u = static_cast<std::uint32_t>(v);
    for (std::size_t i = 0; i < 4; ++i) {
        r[f.Offset + i] = static_cast<std::uint8_t>((u >> (8 * i)) & 0xFF);
    }
}

// A length byte larger than its field is clamped on reading.
template <std::size_t Size>
[[nodiscard]] std::string Get(const ByteRecord<Size>& r, TextField f) {
    const std::size_t n = std::min<std::size_t>(r[f.Offset], f.Max);
    std::string text(n, '\0');
    for (std::size_t i = 0; i < n; ++i) {
        text[i] = static_cast<char>(r[f.Offset + 1 + i]);
    }
    return text;
}
// Cuts to the field's room; the unused rest of the room is left as it was.
template <std::size_t Size>
void Set(ByteRecord<Size>& r, TextField f, std::string_view v) {
    // Max must not exceed 255, or the length would lose its high bits in the one byte that stores
    // it.
    const std::size_t n = std::min(v.size(), f.Max);
    r[f.Offset] = static_cast<std::uint8_t>(n);
    for (std::size_t i = 0; i < n; ++i) {
        r[f.Offset + 1 + i] = static_cast<std::uint8_t>(v[i]);
    }
}

// A view into the record, not a copy: it shows later changes and must not outlive the record.
template <std::size_t Size>
[[nodiscard]] std::span<const std::uint8_t> Get(const ByteRecord<Size>& r, BlockField f) {
    return std::span<const std::uint8_t>(r).subspan(f.Offset, f.Width);
}
// Writes through the span land in the record at once; there is no Set for a block.
template <std::size_t Size>
[[nodiscard]] std::span<std::uint8_t> Mutable(ByteRecord<Size>& r, BlockField f) {
    return std::span<std::uint8_t>(r).subspan(f.Offset, f.Width);
}

} // namespace base
