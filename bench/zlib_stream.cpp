// The chunked zlib stream against zlib's own uncompress of the same blocks:
// 64 KiB reads, sequential and at random blocks, in 64 KiB blocks (the
// compressed CD image layout). Each stream benchmark also reports
// zlib_MB/s (plain uncompress of the blocks it read, in the same order) and
// ratio = stream speed / uncompress speed.
#include <zlib.h>

#include <chrono>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "platform/memory_stream.h"
#include "platform/zlib_stream.h"

namespace {

constexpr u32 block_size = 64 * 1024;
// 32 MiB is exactly 512 blocks. The loops below rely on there being no partial last block, as they
// pass block_size for every one.
constexpr std::size_t data_size = 32u << 20;

// Something like disc data: runs of structure with noise.
std::vector<u8> make_data() {
    // The fixed seed gives the same bytes on every run, so results can be compared.
    std::mt19937 rng(1);
    std::vector<u8> data(data_size);
    // About one byte in five is random. The others repeat in runs of 16 and change pattern every
    // 2048 bytes: offsets 0 to 15 give 0, 16 to 31 give 1, and 2048 gives 128 ^ 1 = 129.
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = (rng() % 5 == 0) ? u8(rng()) : u8((i >> 4) ^ (i >> 11));
    return data;
}

// The same data in two compressed forms: one chunked stream for the reader, and separate zlib
// blocks for plain uncompress. Block n covers the same bytes in both.
struct corpus {
    std::vector<u8> stream;
    std::vector<std::vector<u8>> blocks;  // each block's compressed bytes
    corpus() {
        std::vector<u8> data = make_data();
        memory_output_stream out;
        {
            // The inner scope closes and destroys the writer before the bytes of out are copied.
            zlib_stream_writer writer(&out, block_size, true);
            writer.write(data.data(), data.size());
            writer.close();
        }
        stream.assign(out.data(), out.data() + out.length());
        for (std::size_t at = 0; at < data.size(); at += block_size) {
            // compressBound gives room for the worst case. n goes in as that capacity and comes
            // back as the real length, to which the vector is then cut.
            std::vector<u8> c(compressBound(block_size));
            uLongf n = c.size();
            compress(c.data(), &n, &data[at], block_size);
            c.resize(n);
            blocks.push_back(std::move(c));
        }
    }
};

// Built at the first call and shared afterwards. The benchmarks call it before their timed loops,
// so compressing the data is not measured.
const corpus& the_corpus() {
    static corpus c;
    return c;
}

// Block numbers to read, always below the number of blocks. The fixed seed gives the stream and
// the plain benchmark the same random order; a sequential order of 4096 passes over the 512 blocks
// eight times.
std::vector<u64> block_order(bool random, std::size_t count) {
    std::vector<u64> order(count);
    std::mt19937 rng(2);
    for (std::size_t i = 0; i < count; ++i)
        order[i] = random ? rng() % the_corpus().blocks.size() : i % the_corpus().blocks.size();
    return order;
}

// Plain uncompress of the given blocks, in MB/s.
double uncompress_speed(const std::vector<u64>& order) {
    const corpus& c = the_corpus();
    std::vector<u8> out(block_size);
    auto start = std::chrono::steady_clock::now();
    for (u64 b : order) {
        // uncompress overwrites n with the length it produced, so the capacity is set again for
        // each block.
        uLongf n = block_size;
        uncompress(out.data(), &n, c.blocks[b].data(), c.blocks[b].size());
        benchmark::DoNotOptimize(out.data());
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return double(order.size()) * block_size / seconds / 1e6;
}

// Measures twice: the library's loop gives the throughput, then a replay under its own clock gives
// the figures for the ratio, since the loop's time is not read here.
void stream_reads(benchmark::State& state, bool random) {
    const corpus& c = the_corpus();
    memory_input_stream in(c.stream.data(), c.stream.size());
    zlib_stream_reader reader(&in, block_size, true);
    std::vector<u8> buffer(block_size);
    std::vector<u64> order = block_order(random, 4096);
    std::size_t step = 0;
    for (auto _ : state) {
        // The seek is made in sequential order too, where it changes the position only at the wrap
        // from block 511 to 0.
        reader.seek(order[step % order.size()] * block_size);
        if (!reader.read(buffer.data(), block_size))
            state.SkipWithError("read failed");
        benchmark::DoNotOptimize(buffer.data());
        ++step;
    }
    state.SetBytesProcessed(s64(state.iterations()) * block_size);
    // The replay takes at most the first 1024 reads, fewer if the loop ran fewer, so it stays
    // within the 4096 entries of order and the average divides by the true count.
    double seconds_per_read = 0;
    {
        // Time the same reads again outside the loop to set the ratio.
        std::vector<u64> sample(order.begin(), order.begin() + std::min<std::size_t>(step, 1024));
        auto start = std::chrono::steady_clock::now();
        for (u64 b : sample) {
            reader.seek(b * block_size);
            reader.read(buffer.data(), block_size);
        }
        seconds_per_read =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
            double(sample.size());
        // Megabytes are 10^6 bytes: 100 microseconds a read gives 65536 / 0.0001 / 1e6, about 655
        // MB/s.
        double stream_mb = block_size / seconds_per_read / 1e6;
        double zlib_mb = uncompress_speed(sample);
        state.counters["stream_MB/s"] = stream_mb;
        state.counters["zlib_MB/s"] = zlib_mb;
        state.counters["ratio"] = stream_mb / zlib_mb;
    }
}

void uncompress_blocks(benchmark::State& state, bool random) {
    const corpus& c = the_corpus();
    std::vector<u8> out(block_size);
    std::vector<u64> order = block_order(random, 4096);
    std::size_t step = 0;
    for (auto _ : state) {
        // The index wraps after 4096 steps, as the library decides how many iterations to run.
        const std::vector<u8>& block = c.blocks[order[step++ % order.size()]];
        uLongf n = block_size;
        uncompress(out.data(), &n, block.data(), block.size());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(s64(state.iterations()) * block_size);
}

void zlib_stream_sequential_64k(benchmark::State& state) {
    stream_reads(state, false);
}
void zlib_stream_random_64k(benchmark::State& state) {
    stream_reads(state, true);
}
void uncompress_sequential_64k(benchmark::State& state) {
    uncompress_blocks(state, false);
}
void uncompress_random_64k(benchmark::State& state) {
    uncompress_blocks(state, true);
}

BENCHMARK(zlib_stream_sequential_64k);
BENCHMARK(uncompress_sequential_64k);
BENCHMARK(zlib_stream_random_64k);
BENCHMARK(uncompress_random_64k);

}  // namespace

BENCHMARK_MAIN();
