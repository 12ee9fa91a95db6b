// The chunked zlib stream: the first byte picks the block size and whether
// an index is kept; the stream is read through, then at seeks around it.
#include "fuzz_support.h"
#include "platform/memory_stream.h"
#include "platform/zlib_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qel_fuzz::input_reader in(data, size);
    u8 form = in.u8_();
    u32 block_size = 16u << (form & 7);
    memory_input_stream inner(in.rest(), in.left());
    zlib_stream_reader reader(&inner, block_size, (form & 8) != 0);
    if (reader.fault())
        return 0;
    std::vector<u8> buffer(4096);
    u64 total = reader.size();
    for (u64 read = 0; read < total && read < (1u << 20); read += buffer.size())
        if (!reader.read(buffer.data(), buffer.size()))
            break;
    for (u64 at : {u64(0), total / 3, total - 1, total, total + 5}) {
        if (reader.seek(at))
            reader.read(buffer.data(), 100);
    }
    reader.seek_from_end(1);
    reader.seek_relative(-3);
    reader.read(buffer.data(), 3);
    return 0;
}
