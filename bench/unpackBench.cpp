// Unpacking packed 10/12-bit frames into 16-bit samples, against a memcpy of
// the same packed bytes into a buffer of the unpacked size: the floor any
// unpacking pays for reading the wire bytes once. Out of place (what a copy
// can be compared with) and in place (what the GigE stream does), a
// 2448 x 2048 frame, each kernel the machine has.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "benchCompare.h"
#include "unpackPacked.h"

namespace {

using pvunpack::Kernel;
using pvunpack::Layout;

constexpr std::size_t kWidth = 2448, kHeight = 2048, kSamples = kWidth * kHeight;

struct Frame {
    std::vector<std::uint8_t> packed;
    std::vector<std::uint16_t> unpacked;
    explicit Frame(Layout l) : unpacked(kSamples)
    {
        std::size_t bytes = 0;
        pvunpack::packedBytes(l, kSamples, &bytes);
        packed.resize(bytes);
        std::mt19937 rng(7);
        for (auto &b : packed)
            b = std::uint8_t(rng());
    }
};

void unpackApart(benchmark::State &state, Layout l, Kernel k)
{
    Frame f(l);
    for (auto _ : state) {
        pvunpack::unpackWith(k, l, f.packed.data(), f.unpacked.data(), kSamples);
        benchmark::DoNotOptimize(f.unpacked.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.packed.size()));
}

void unpackInPlace(benchmark::State &state, Layout l, Kernel k)
{
    Frame f(l);
    for (auto _ : state) {
        // The refill is part of what the stream pays too: the bytes arrive there.
        std::memcpy(f.unpacked.data(), f.packed.data(), f.packed.size());
        pvunpack::unpackWith(k, l, f.unpacked.data(), f.unpacked.data(), kSamples);
        benchmark::DoNotOptimize(f.unpacked.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.packed.size()));
}

void copyPacked(benchmark::State &state, Layout l)
{
    Frame f(l);
    for (auto _ : state) {
        std::memcpy(f.unpacked.data(), f.packed.data(), f.packed.size());
        benchmark::DoNotOptimize(f.unpacked.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.packed.size()));
}

const char *layoutName(Layout l)
{
    switch (l) {
    case Layout::Lsb10: return "mono10p";
    case Layout::Lsb12: return "mono12p";
    case Layout::Msb10Pairs: return "mono10packed";
    case Layout::Msb12Pairs: return "mono12packed";
    }
    return "?";
}

const bool registered = [] {
    const std::string size = std::to_string(kWidth) + "x" + std::to_string(kHeight);
    for (Layout l : {Layout::Lsb12, Layout::Msb12Pairs, Layout::Lsb10, Layout::Msb10Pairs}) {
        const std::string copyName = std::string("unpack_copy/") + layoutName(l) + "_" + size;
        kbench::withSpread(benchmark::RegisterBenchmark(copyName.c_str(), copyPacked, l))
            ->Unit(benchmark::kMicrosecond)
            ->UseRealTime();
        for (Kernel k : {Kernel::Portable, Kernel::Avx2}) {
            if (!pvunpack::kernelAvailable(k))
                continue;
            const std::string key = std::string(layoutName(l)) + "_" + pvunpack::kernelName(k) + "_" + size;
            const std::string apart = "unpack/" + key;
            const std::string inPlace = "unpack_in_place/" + key;
            kbench::withSpread(benchmark::RegisterBenchmark(apart.c_str(), unpackApart, l, k))
                ->Unit(benchmark::kMicrosecond)
                ->UseRealTime();
            kbench::withSpread(benchmark::RegisterBenchmark(inPlace.c_str(), unpackInPlace, l, k))
                ->Unit(benchmark::kMicrosecond)
                ->UseRealTime();
            kbench::compare("unpack_vs_copy_" + key, apart, copyName);
        }
    }
    return true;
}();

}  // namespace
