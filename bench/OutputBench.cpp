// The output path: how many bytes each write to the caller carries when a screen is sent.
#include "bench/CountingLink.h"
#include "bench/Streams.h"
#include "console/AnsiRenderer.h"
#include "console/Console.h"
#include "door/Output.h"
#include "door/Session.h"
#include "platform/Platform.h"

#include <benchmark/benchmark.h>

#include <string>
#include <string_view>

namespace {

using bench::CountingLink;

void StartAnsiCaller(CountingLink& link) {
    console::InitConsole();
    console::InitRenderer();
    platform::Host.Link = &link;
    door::Session = door::DoorSession{};
    door::Session.RemoteActive = 1;
    door::Session.Ansi = 1;
    door::Session.TextOnly = 0;
}

void Report(benchmark::State& state, const CountingLink& link) {
    const auto bytes = static_cast<double>(link.Bytes);
    state.counters["BytesPerWrite"] =
        link.Writes > 0 ? bytes / static_cast<double>(link.Writes) : 0;
    state.counters["BytesPerTransmit"] =
        link.Transmits > 0 ? bytes / static_cast<double>(link.Transmits) : 0;
    // Bytes sent per second in 10^6, as every MB/s of the benchmarks is counted.
    state.counters["MB/s"] =
        benchmark::Counter(bytes, benchmark::Counter::kIsRate, benchmark::Counter::OneK::kIs1000);
}

// A 4 KB ANSI screen sent in lines, as the file display does, then the wait that flushes it.
void SendScreen(benchmark::State& state) {
    CountingLink link;
    StartAnsiCaller(link);
    const std::string screen = bench::AnsiArt(4096).substr(0, 4096);
    for (auto _ : state) {
        std::string_view rest(screen);
        while (!rest.empty()) {
            const std::size_t n = std::min<std::size_t>(80, rest.size());
            door::SendString(rest.substr(0, n));
            rest.remove_prefix(n);
        }
        platform::FlushOutputs();
    }
    Report(state, link);
    platform::Host.Link = nullptr;
}

// The same screen one SendChar at a time: still one write per flush.
void SendScreenByChar(benchmark::State& state) {
    CountingLink link;
    StartAnsiCaller(link);
    const std::string screen = bench::AnsiArt(4096).substr(0, 4096);
    for (auto _ : state) {
        for (char c : screen) {
            door::SendChar(static_cast<std::uint8_t>(c));
        }
        platform::FlushOutputs();
    }
    Report(state, link);
    platform::Host.Link = nullptr;
}

// The sysop's screen redrawn for the caller cell by cell, colours only where they change.
void RestoreScreen(benchmark::State& state) {
    CountingLink link;
    StartAnsiCaller(link);
    door::Session.ScreenLength = 25;
    bench::Lcg random(99);
    for (int r = 1; r <= 25; ++r) {
        for (auto& cell : console::Screen.Image.Row(r)) {
            cell = base::Cell{static_cast<std::uint8_t>('A' + random.Next(26)),
                              static_cast<std::uint8_t>(random.Next(4) == 0 ? 0x1E : 0x07)};
        }
    }
    door::SaveLocalScreen();
    for (auto _ : state) {
        door::RestoreLocalScreen();
        platform::FlushOutputs();
    }
    Report(state, link);
    platform::Host.Link = nullptr;
}

} // namespace

BENCHMARK(SendScreen);
BENCHMARK(SendScreenByChar);
BENCHMARK(RestoreScreen);
BENCHMARK_MAIN();
