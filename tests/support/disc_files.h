// Disc image files for driver and converter tests: sectors stamped with the
// sector number they are read at, subcode records stamped likewise, and
// CDZ containers put together chunk by chunk.
#pragma once

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/memory_stream.h"
#include "platform/zlib_stream.h"
#include "src/cdz.h"
#include "support/cd_test_support.h"

// count sectors of size bytes (plus subcode bytes, stamped with ~lba),
// the first read at sector first_lba.
inline std::string stamped_sectors(u32 first_lba, u32 count, u32 size, u32 subcode = 0) {
    std::string out(static_cast<std::size_t>(count) * (size + subcode), '\0');
    for (u32 i = 0; i < count; ++i) {
        u8* p = reinterpret_cast<u8*>(out.data()) + static_cast<std::size_t>(i) * (size + subcode);
        stamp_sector(p, size, first_lba + i);
        if (subcode) stamp_sector(p + size, subcode, ~(first_lba + i));
    }
    return out;
}

// 96-byte sub-file records stamped with ~lba.
inline std::string stamped_subcode(u32 first_lba, u32 count) {
    std::string out(static_cast<std::size_t>(count) * 96, '\0');
    for (u32 i = 0; i < count; ++i) stamp_sector(reinterpret_cast<u8*>(out.data()) + i * 96, 96, ~(first_lba + i));
    return out;
}

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

struct cdz_test_chunk {
    u32 id;
    std::string payload;
    bool with_index;
};

// "CDZ" + version 1 and the chunks, each payload a zlib stream.
inline std::string make_cdz(const std::vector<cdz_test_chunk>& chunks) {
    memory_output_stream out;
    out.write_u32(cdz_magic_v1);
    for (const cdz_test_chunk& c : chunks) {
        out.write_u32(c.id);
        const u64 size_at = out.tell();
        u64 size = 0;
        out.write(&size, 8);
        {
            zlib_stream_writer writer(&out, cdz_block_size, c.with_index);
            writer.write(c.payload.data(), c.payload.size());
            writer.close();
        }
        const u64 end = out.tell();
        size = end - size_at - 8;
        out.seek(size_at);
        out.write(&size, 8);
        out.seek(end);
    }
    return std::string(reinterpret_cast<const char*>(out.data()), out.length());
}
