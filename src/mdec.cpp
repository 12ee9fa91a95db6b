#include "src/mdec.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/log.h"
#include "platform/state_stream.h"
#include "src/debugger_hooks.h"
#include "src/scheduler.h"

namespace {

constexpr u32 reg_command = 0, reg_status = 4;
constexpr u32 cmd_cosine = 0x60000000;
constexpr u32 cmd_quant = 0x40000001;
constexpr u32 rl_mask = 0xf5ff0000, rl_command = 0x30000000;
constexpr u32 depth15_bit = 1u << 27;
constexpr u32 mask_bit = 1u << 25;

// Scan position to raster index (the JPEG zig-zag order).
constexpr u8 zigzag[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
    12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
    35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
    58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63,
};

s32 level10(u16 code) {
    s32 v = code & 0x3ff;
    return (v & 0x200) ? v - 0x400 : v;
}

s32 saturate32(s64 v) {
    if (v > 0x7fffffffll)
        return 0x7fffffff;
    if (v < -0x80000000ll)
        return s32(-0x7fffffff - 1);
    return static_cast<s32>(v);
}

u8 clamp255(s64 v) { return static_cast<u8>(v < 0 ? 0 : v > 255 ? 255 : v); }

// Byte counts from a block control word, with the product kept exact.
u64 bcr_bytes(u32 bcr) { return u64(bcr >> 16) * 4u * u64(bcr & 0xffff); }

void put_u32s(state_writer& w, const s32* values, u32 n, bool* ok) {
    for (u32 i = 0; i < n; ++i)
        *ok = w.write_u32(static_cast<u32>(values[i])) && *ok;
}

bool get_u32s(state_reader& r, s32* values, u32 n) {
    std::vector<u8> bytes(n * 4);
    if (!r.read(bytes.data(), bytes.size()))
        return false;
    for (u32 i = 0; i < n; ++i) {
        const u8* p = &bytes[4 * i];
        values[i] = static_cast<s32>(u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24);
    }
    return true;
}

}  // namespace

mdec_device::mdec_device(const ps1_guest_memory& memory_)
    : memory(memory_), rl_buffer(new u8[initial_capacity]()) {}

void mdec_device::empty_ring() {
    rl_read = rl_write = rl_count = 0;
}

// ---- registers ----

u32 mdec_device::read32(u32 address) {
    u32 value = 0;
    switch (address & 7) {
    case reg_command: value = command_word; break;
    case reg_status: value = status_word; break;
    default: break;
    }
    log_printf(log_mdecreg, "mdec: read %08x = %08x (%08x)\n", address, value, ps1_pc());
    return value;
}

void mdec_device::write32(u32 address, u32 value) {
    log_printf(log_mdecreg, "mdec: write %08x = %08x (%08x)\n", address, value, ps1_pc());
    switch (address & 7) {
    case reg_command:
        command_word = value;
        if ((value >> 28) == 3) {
            empty_ring();
            status_word = 0;
        }
        break;
    case reg_status:
        if (value & 0x80000000u) {
            empty_ring();
            status_word = 0;
        }
        break;
    default:
        break;
    }
}

// ---- guest memory ----

void mdec_device::read_guest(u32 madr, u8* out, u32 length) const {
    std::memset(out, 0, length);
    u32 offset = 0;
    const guest_region* region = memory.locate(madr, &offset);
    if (region)
        for_each_piece(*region, offset, length,
                       [&](u8* data, u32 size, u32 done) { std::memcpy(out + done, data, size); });
}

void mdec_device::write_guest(u32 madr, const u8* data, u32 length) const {
    u32 offset = 0;
    const guest_region* region = memory.locate(madr, &offset);
    if (region)
        for_each_piece(*region, offset, length,
                       [&](u8* host, u32 size, u32 done) { std::memcpy(host, data + done, size); });
}

// ---- transfers ----

dma_status mdec_device::dma_transfer(u32 channel, dma_channel& regs) {
    if (channel == ps1dmac::ch_mdec_in)
        dma_in(regs.madr, regs.bcr, regs.chcr);
    else if (channel == ps1dmac::ch_mdec_out)
        dma_out(regs.madr, regs.bcr, regs.chcr);
    return {};
}

bool mdec_device::grow(u32 needed) {
    if (needed <= rl_capacity)
        return true;
    if (needed > max_capacity)
        return false;
    u32 capacity = rl_capacity;
    while (capacity < needed)  // a loaded ring need not be a power-of-two size
        capacity = capacity <= max_capacity / 2 ? capacity * 2 : max_capacity;
    log_printf(log_mdec, "mdec: increasing rldata buffer size to %d", capacity);
    std::unique_ptr<u8[]> ring(new u8[capacity]());
    u32 first = rl_count < rl_capacity - rl_read ? rl_count : rl_capacity - rl_read;
    std::memcpy(ring.get(), rl_buffer.get() + rl_read, first);
    std::memcpy(ring.get() + first, rl_buffer.get(), rl_count - first);
    rl_buffer = std::move(ring);
    rl_capacity = capacity;
    rl_read = 0;
    rl_write = rl_count;
    return true;
}

void mdec_device::append(u32 madr, u32 bytes) {
    u32 room_needed = rl_count + bytes;  // both bounded well below 2^32
    if (!grow(room_needed)) {
        u32 fits = max_capacity - rl_count;
        grow(max_capacity);
        log_printf(log_mdec, "mdec: rldata buffer full, %d bytes dropped\n", bytes - fits);
        bytes = fits;
    }
    u32 done = 0;
    while (done < bytes) {
        u32 room = rl_capacity - rl_write;
        u32 n = bytes - done < room ? bytes - done : room;
        read_guest(madr + done, rl_buffer.get() + rl_write, n);
        rl_write = (rl_write + n) % rl_capacity;
        done += n;
    }
    rl_count += bytes;
}

void mdec_device::dma_in(u32 madr, u32 bcr, u32 chcr) {
    (void)chcr;
    u64 asked = bcr_bytes(bcr);
    log_printf(log_mdec, "mdec: start in dma %d bytes from %08x\n", asked, madr);
    u32 bytes = asked > max_transfer_bytes ? max_transfer_bytes : static_cast<u32>(asked);
    if (bytes < asked)
        log_printf(log_mdec, "mdec: in dma cut to %d bytes\n", bytes);
    check_dma_breakpoints(dma_bp_mdec_in, madr, madr + bytes);
    u32 offset = 0;
    if (!memory.locate(madr, &offset))
        return;

    if (command_word == cmd_cosine) {
        log_printf(log_mdec, "mdec: cosine table\n");
        u8 raw[128];
        read_guest(madr, raw, sizeof raw);
        s16 values[64];
        for (u32 i = 0; i < 64; ++i)
            values[i] = static_cast<s16>(raw[2 * i] | raw[2 * i + 1] << 8);
        if (values[0] == 0) {
            log_printf(log_mdec, "mdec: cosine table with a first value of 0 ignored\n");
            return;
        }
        double first = values[0];
        for (u32 r = 0; r < 8; ++r)
            for (u32 c = 0; c < 8; ++c)
                cosine_table[r][c] = static_cast<s32>(values[8 * r + c] / first * 4096.0);
        for (u32 r = 0; r < 8; ++r)
            for (u32 c = 0; c < 8; ++c)
                cosine_table_t[r][c] = cosine_table[c][r];
    } else if (command_word == cmd_quant) {
        log_printf(log_mdec, "mdec: quantisation table\n");
        u8 raw[128];
        read_guest(madr, raw, sizeof raw);
        for (s32 s = 1; s < 64; ++s) {
            for (u32 j = 0; j < 64; ++j) {
                luma_table[s][j] = s32(raw[j]) * s * 1024;
                chroma_table[s][j] = s32(raw[64 + j]) * s * 1024;
            }
        }
    } else if ((command_word & rl_mask) == rl_command) {
        log_printf(log_mdec, "mdec: rldata [rlsz=%d]\n", u64(rl_count) + bytes);
        status_word |= status_data_waiting;
        append(madr, bytes);
    }
}

u16 mdec_device::next_code() {
    if (rl_count < 2) {
        if (!underrun_reported)
            std::printf("qel_mdec: rldata buffer underrun\n");
        underrun_reported = true;
        return 0;
    }
    underrun_reported = false;
    const u8* p = rl_buffer.get() + rl_read;
    u16 code = static_cast<u16>(p[0] | p[1] << 8);
    rl_count -= 2;
    rl_read = (rl_read + 2) % rl_capacity;
    return code;
}

void mdec_device::decode_macroblock(std::array<block, 6>& blocks) {
    for (u32 b = 0; b < 6; ++b) {
        block& out = blocks[b];
        out.fill(0);
        const auto& table = b < 2 ? chroma_table : luma_table;
        u16 c = next_code();
        out[0] = level10(c) * 4;
        const auto& row = table[c >> 10];
        u32 pos = 0;
        for (;;) {
            c = next_code();
            if (c == end_of_block)
                break;
            pos += (c >> 10) + 1u;
            if (pos > 63)
                break;
            out[zigzag[pos]] = static_cast<s32>((s64(level10(c)) * row[pos]) >> 12);
        }
        idct(out);
    }
}

void mdec_device::idct(block& b) const {
    block t;
    for (u32 r = 0; r < 8; ++r) {
        for (u32 c = 0; c < 8; ++c) {
            s64 sum = 0;
            for (u32 k = 0; k < 8; ++k)
                sum += s64(cosine_table[r][k]) * b[8 * k + c];
            t[8 * r + c] = saturate32(sum >> 14);
        }
    }
    for (u32 r = 0; r < 8; ++r) {
        for (u32 c = 0; c < 8; ++c) {
            s64 sum = 0;
            for (u32 k = 0; k < 8; ++k)
                sum += s64(t[8 * r + k]) * cosine_table_t[k][c];
            b[8 * r + c] = saturate32(sum >> 14);
        }
    }
}

u32 mdec_device::convert(const std::array<block, 6>& blocks, u8* out) const {
    bool depth15 = (command_word & depth15_bit) != 0;
    u16 mask = (command_word & mask_bit) ? 0x8000 : 0;
    u8* p = out;
    for (u32 y = 0; y < 16; ++y) {
        for (u32 x = 0; x < 16; ++x) {
            const block& luma = blocks[2 + 2 * (y >= 8) + (x >= 8)];
            s64 l = luma[8 * (y % 8) + (x % 8)] + 128ll;
            s64 u = blocks[0][8 * (y / 2) + x / 2];
            s64 v = blocks[1][8 * (y / 2) + x / 2];
            u8 c0 = clamp255(l + ((7258 * u) >> 12));
            u8 c1 = clamp255(l + ((-1407 * u - 2925 * v) >> 12));
            u8 c2 = clamp255(l + ((5742 * v) >> 12));
            if (depth15) {
                u16 pixel = static_cast<u16>((c0 >> 3) | (c1 >> 3) << 5 | (c2 >> 3) << 10 | mask);
                *p++ = static_cast<u8>(pixel);
                *p++ = static_cast<u8>(pixel >> 8);
            } else {
                *p++ = c0;
                *p++ = c1;
                *p++ = c2;
            }
        }
    }
    return static_cast<u32>(p - out);
}

void mdec_device::dma_out(u32 madr, u32 bcr, u32 chcr) {
    (void)chcr;
    u64 asked = bcr_bytes(bcr);
    log_printf(log_mdec, "mdec: start out dma %d bytes from %08x\n", asked, madr);
    u32 bytes = asked > max_transfer_bytes ? max_transfer_bytes : static_cast<u32>(asked);
    if (bytes < asked)
        log_printf(log_mdec, "mdec: out dma cut to %d bytes\n", bytes);
    check_dma_breakpoints(dma_bp_mdec_out, madr, madr + bytes);
    if (rl_count == 0) {
        std::printf("rldata buffer empty\n");
        log_printf(log_mdecreg, "mdec: rldata empty\n");
        return;
    }
    u32 offset = 0;
    const guest_region* region = memory.locate(madr, &offset);
    if (region) {
        if (ps1_cpu && region == &memory.ram)
            for_each_piece(*region, offset, bytes, [&](u8* host, u32 size, u32) {
                u32 start = static_cast<u32>(host - region->host);
                ps1_cpu->invalidate_code(start, start + size);
            });
        std::array<block, 6> blocks;
        u8 pixels[768];
        u32 done = 0;
        while (done < bytes) {
            decode_macroblock(blocks);
            u32 n = convert(blocks, pixels);
            // The last macroblock of a transfer that does not hold whole
            // ones is written only as far as the transfer reaches.
            if (n > bytes - done)
                n = bytes - done;
            write_guest(madr + done, pixels, n);
            done += n;
        }
    }
    log_printf(log_mdec, "mdec: rlsz=%d\n", rl_count);
    while (rl_count >= 2) {
        const u8* p = rl_buffer.get() + rl_read;
        if (u16(p[0] | p[1] << 8) != end_of_block)
            break;
        next_code();
    }
    if (rl_count == 0)
        status_word &= ~status_data_waiting;
}

// ---- state ----

bool mdec_device::save_state(state_writer& writer) {
    if (!writer.begin_chunk(chunk_id))
        return false;
    bool ok = writer.write_u32(command_word) && writer.write_u32(status_word);
    for (const auto& row : luma_table)
        put_u32s(writer, row.data(), 64, &ok);
    for (const auto& row : chroma_table)
        put_u32s(writer, row.data(), 64, &ok);
    ok = writer.write(rl_buffer.get(), rl_capacity) && ok;
    ok = writer.write_u32(rl_read) && writer.write_u32(rl_write) && writer.write_u32(rl_count) && ok;
    for (const auto& row : cosine_table)
        put_u32s(writer, row.data(), 8, &ok);
    for (const auto& row : cosine_table_t)
        put_u32s(writer, row.data(), 8, &ok);
    return writer.end_chunk() && ok;
}

bool mdec_device::load_state(u32 tag, state_reader& reader) {
    if (chunk_letters(tag) != chunk_letters(chunk_id))
        return false;
    u8 version = chunk_version(tag);
    if (version > 1) {
        log_printf(log_mdec, "mdec: state version %d not read\n", version);
        return true;
    }
    auto refuse = [](const char* why) {
        log_printf(log_mdec, "mdec: state chunk refused: %s\n", why);
        std::printf("mdec: state chunk refused: %s\n", why);
        return false;
    };
    u32 cmd = 0, status = 0;
    auto luma = std::make_unique<std::array<std::array<s32, 64>, 64>>();
    auto chroma = std::make_unique<std::array<std::array<s32, 64>, 64>>();
    if (!reader.read_u32(&cmd) || !reader.read_u32(&status) ||
        !get_u32s(reader, (*luma)[0].data(), 64 * 64) || !get_u32s(reader, (*chroma)[0].data(), 64 * 64))
        return refuse("too short");

    // The ring's size is what the chunk holds before its fixed tail (12
    // bytes, 524 with the cosine tables): read it a fresh ring's worth at
    // a time until only the tail is left.
    std::vector<u8> ring;
    for (;;) {
        size_t at = ring.size();
        if (at >= max_capacity)
            break;
        ring.resize(at + initial_capacity);
        if (!reader.read(ring.data() + at, initial_capacity)) {
            ring.resize(at);
            break;
        }
    }
    if (ring.empty())
        return refuse("no ring");
    u32 capacity = static_cast<u32>(ring.size());
    u32 read_at = 0, write_at = 0, count = 0;
    matrix cosine = cosine_table, cosine_t = cosine_table_t;
    if (!reader.read_u32(&read_at) || !reader.read_u32(&write_at) || !reader.read_u32(&count))
        return refuse("ring size does not fit the chunk");
    if (version >= 1 && (!get_u32s(reader, cosine[0].data(), 64) || !get_u32s(reader, cosine_t[0].data(), 64)))
        return refuse("ring size does not fit the chunk");
    u8 extra;
    if (reader.read(&extra, 1))
        return refuse("ring size does not fit the chunk");
    if (read_at >= capacity || write_at >= capacity || count > capacity || ((read_at | write_at | count) & 1) ||
        (u64(read_at) + count) % capacity != write_at)
        return refuse("ring positions out of range");

    command_word = cmd;
    status_word = status;
    luma_table = *luma;
    chroma_table = *chroma;
    rl_buffer.reset(new u8[capacity]);
    std::memcpy(rl_buffer.get(), ring.data(), capacity);
    rl_capacity = capacity;
    rl_read = read_at;
    rl_write = write_at;
    rl_count = count;
    cosine_table = cosine;
    cosine_table_t = cosine_t;
    underrun_reported = false;
    return true;
}
