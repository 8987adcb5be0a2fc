// Inflate and deflate throughput of vesk's codec against system zlib, on the same data in the same run.
// Throughput is counted in uncompressed bytes. Inflate of both runs on the same zlib level-6 streams.
#include "core/deflate.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

namespace {

using vesk::Bytes;

// Joins randomly picked script tokens, with a number of up to four digits after about a quarter of
// them, so the text is full of short repeats. The loop may run past n, so resize cuts the last
// token to give exactly n bytes.
Bytes scriptText(std::size_t n, std::mt19937& rng) {
    static const char* words[] = {"function ", "$vehicle", ".speed", " = ", "wait(", ");\n", "if (", "$line",
                                  " + ", "thread ", "return ", "{\n", "}\n", "\"station\"", "0.5", "// stop\n",
                                  "\t", "gsControl", "while ", "skip_frame();\n"};
    std::string s;
    while (s.size() < n) {
        s += words[rng() % 20];
        if (rng() % 4 == 0) s += std::to_string(rng() % 5000);
    }
    s.resize(n);
    return Bytes(s.begin(), s.end());
}

// 8-byte blocks: two RGB565 end points and 2-bit indices, from a smallish set of colours.
Bytes dxtLike(std::size_t n, std::mt19937& rng) {
    Bytes b;
    // Whole blocks are appended, so the buffer can pass n by up to 7 bytes before the final
    // resize; for n = 4097 it reaches 4104.
    b.reserve(n + 8);
    std::uint16_t colours[48];
    for (auto& c : colours) c = static_cast<std::uint16_t>(rng());
    while (b.size() < n) {
        std::uint16_t c0 = colours[rng() % 48];
        std::uint16_t c1 = colours[rng() % 48];
        // About a third of the blocks get all-zero indices, which gives the coders runs of four
        // equal bytes; the others carry 32 random bits.
        std::uint32_t idx = rng() % 3 == 0 ? 0u : static_cast<std::uint32_t>(rng());
        b.push_back(static_cast<std::uint8_t>(c0));
        b.push_back(static_cast<std::uint8_t>(c0 >> 8));
        b.push_back(static_cast<std::uint8_t>(c1));
        b.push_back(static_cast<std::uint8_t>(c1 >> 8));
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(idx >> (8 * i)));
    }
    b.resize(n);
    return b;
}

// Independent random bytes leave nothing to match and no skew to code, so this is the case where
// packed data comes out slightly larger than its source.
Bytes noise(std::size_t n, std::mt19937& rng) {
    Bytes b(n);
    for (auto& x : b) x = static_cast<std::uint8_t>(rng());
    return b;
}

// A run is 1 to 2000 bytes of one value: zero about two times in three, otherwise a random byte.
// Long runs pack to overlapping matches, whose distance is shorter than their length.
Bytes runs(std::size_t n, std::mt19937& rng) {
    Bytes b;
    while (b.size() < n) b.insert(b.end(), 1 + rng() % 2000, static_cast<std::uint8_t>(rng() % 3 == 0 ? rng() : 0));
    b.resize(n);
    return b;
}

// entries[i] and packed[i] belong together: the inflate benchmarks take the expected size of a
// stream from the entry with the same index. total is the sum of the entries' uncompressed sizes,
// the base for both throughput and ratio.
struct Corpus {
    std::vector<Bytes> entries;
    std::vector<Bytes> packed; // zlib level 6
    std::size_t total = 0;
};

// Kinds: 0 text, 1 DXT-like, 2 noise, 3 runs, 4 mixed (entries of every kind, like an archive).
const Corpus& corpus(int kind) {
    // Built once, on the first call, and shared by all benchmarks after that, outside their timed
    // loops. One generator with a fixed seed feeds the makers in turn, so changing one size or the
    // order of calls changes the data that follows it.
    static std::vector<Corpus> all = [] {
        std::vector<Corpus> c(5);
        std::mt19937 rng(42);
        Bytes (*makers[4])(std::size_t, std::mt19937&) = {scriptText, dxtLike, noise, runs};
        for (int k = 0; k < 4; ++k) c[k].entries.push_back(makers[k](2u << 20, rng));
        static const int mix[] = {0, 1, 1, 0, 3, 1, 0, 2, 1, 0, 1, 3};
        for (int i = 0; i < 48; ++i) {
            // The pattern of 12 repeats four times, giving 16 text, 20 DXT-like, 4 noise and 8 run
            // entries of 4096 to 200703 bytes.
            int k = mix[i % 12];
            c[4].entries.push_back(makers[k](4096 + rng() % (192 << 10), rng));
        }
        for (auto& co : c) {
            for (auto& e : co.entries) {
                // n goes in as the room in p and comes back as the packed length, so p is
                // allocated at the worst-case size and then cut.
                uLongf n = compressBound(e.size());
                Bytes p(n);
                compress2(p.data(), &n, e.data(), e.size(), 6);
                p.resize(n);
                co.packed.push_back(std::move(p));
                co.total += e.size();
            }
        }
        return c;
    }();
    return all[static_cast<std::size_t>(kind)];
}

const char* kindName(int kind) {
    static const char* names[] = {"text", "dxt", "noise", "runs", "mixed"};
    return names[kind];
}

void inflateVesk(benchmark::State& state) {
    const Corpus& c = corpus(static_cast<int>(state.range(0)));
    Bytes out;
    for (auto _ : state) {
        for (std::size_t i = 0; i < c.packed.size(); ++i) {
            bool ok = vesk::zlibInflate(c.packed[i], out, c.entries[i].size(), c.entries[i].size() + 1);
            if (!ok || out.size() != c.entries[i].size()) state.SkipWithError("inflate failed");
            benchmark::DoNotOptimize(out.data());
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.total));
    state.SetLabel(kindName(static_cast<int>(state.range(0))));
}

void inflateZlib(benchmark::State& state) {
    const Corpus& c = corpus(static_cast<int>(state.range(0)));
    Bytes out;
    for (auto _ : state) {
        for (std::size_t i = 0; i < c.packed.size(); ++i) {
            out.resize(c.entries[i].size());
            // uncompress needs the output's full size up front: n enters as the room and leaves as
            // the number of bytes written, which must equal the entry's size.
            uLongf n = out.size();
            int rc = uncompress(out.data(), &n, c.packed[i].data(), c.packed[i].size());
            if (rc != Z_OK || n != out.size()) state.SkipWithError("uncompress failed");
            benchmark::DoNotOptimize(out.data());
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.total));
    state.SetLabel(kindName(static_cast<int>(state.range(0))));
}

void deflateVesk(benchmark::State& state) {
    const Corpus& c = corpus(static_cast<int>(state.range(0)));
    std::size_t packed = 0;
    for (auto _ : state) {
        packed = 0;
        for (const Bytes& e : c.entries) {
            Bytes p = vesk::zlibDeflate(e);
            packed += p.size();
            benchmark::DoNotOptimize(p.data());
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.total));
    state.counters["ratio"] = static_cast<double>(packed) / static_cast<double>(c.total);
    state.SetLabel(kindName(static_cast<int>(state.range(0))));
}

void deflateZlib6(benchmark::State& state) {
    const Corpus& c = corpus(static_cast<int>(state.range(0)));
    std::size_t packed = 0;
    Bytes p;
    for (auto _ : state) {
        packed = 0;
        for (const Bytes& e : c.entries) {
            uLongf n = compressBound(e.size());
            p.resize(n); // a fresh output per entry, like zlibDeflate
            compress2(p.data(), &n, e.data(), e.size(), 6);
            packed += n;
            benchmark::DoNotOptimize(p.data());
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.total));
    state.counters["ratio"] = static_cast<double>(packed) / static_cast<double>(c.total);
    state.SetLabel(kindName(static_cast<int>(state.range(0))));
}

// The range 0 to 4 covers the kinds that corpus and kindName know; a new kind has to be added in
// all of these places.
BENCHMARK(inflateVesk)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);
BENCHMARK(inflateZlib)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);
BENCHMARK(deflateVesk)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);
BENCHMARK(deflateZlib6)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
