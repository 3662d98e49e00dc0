// Byte streams of the kinds the door draws, generated the same way on every run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace bench {

// A small fixed-seed generator, so every run and every renderer sees the same bytes.
class Lcg {
public:
    explicit Lcg(std::uint32_t seed) : state(seed) {}
    [[nodiscard]] std::uint32_t Next(std::uint32_t below) {
        state = state * 1664525U + 1013904223U;
        return (state >> 8) % below;
    }

private:
    std::uint32_t state;
};

// ANSI art as screen files carry it: colour changes, CP437 blocks and shades, cursor-forward runs
// over the background, every line ended by CR LF.
inline std::string AnsiArt(std::size_t size) {
    static constexpr char Blocks[] = "\xDB\xDB\xDB\xB0\xB1\xB2\xDC\xDF\xDD\xDE";
    Lcg random(12345);
    std::string out;
    out.reserve(size + 200);
    while (out.size() < size) {
        int column = 1;
        while (column < 80) {
            switch (random.Next(4)) {
            case 0:
                out += "\x1B[";
                out += random.Next(2) == 0 ? "0;" : "1;";
                out += std::to_string(30 + random.Next(8));
                if (random.Next(2) == 0) {
                    out += ';';
                    out += std::to_string(40 + random.Next(8));
                }
                out += 'm';
                break;
            case 1: {
                const auto n = static_cast<int>(1 + random.Next(6));
                if (column + n < 80) {
                    out += "\x1B[" + std::to_string(n) + "C";
                    column += n;
                }
                break;
            }
            default: {
                const auto n = static_cast<int>(1 + random.Next(8));
                for (int i = 0; i < n && column < 80; ++i, ++column) {
                    out += Blocks[random.Next(sizeof Blocks - 1)];
                }
                break;
            }
            }
        }
        out += "\r\n";
    }
    return out;
}

// Plain text, lines of words that scroll the screen.
inline std::string PlainLines(std::size_t size) {
    Lcg random(777);
    std::string out;
    out.reserve(size + 100);
    while (out.size() < size) {
        const auto length = 40 + random.Next(39);
        std::size_t start = out.size();
        while (out.size() - start < length) {
            const auto word = 2 + random.Next(8);
            for (std::uint32_t i = 0; i < word; ++i) {
                out += static_cast<char>('a' + random.Next(26));
            }
            out += ' ';
        }
        out += "\r\n";
    }
    return out;
}

// A screen drawn by positioning: a cursor move before every few characters.
inline std::string Positionings(std::size_t size) {
    Lcg random(4242);
    std::string out;
    out.reserve(size + 40);
    while (out.size() < size) {
        out += "\x1B[" + std::to_string(1 + random.Next(25)) + ";" +
               std::to_string(1 + random.Next(72)) + "H";
        const auto n = 1 + random.Next(8);
        for (std::uint32_t i = 0; i < n; ++i) {
            out += static_cast<char>('A' + random.Next(26));
        }
    }
    return out;
}

} // namespace bench
