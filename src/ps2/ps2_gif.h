// The GIF, the gateway into the GS, and the EE's four FIFO windows.
//
// Three paths feed the GIF: path 1 from VU1 data memory (XGKICK), path 2
// from VIF1's DIRECT commands, path 3 from the GIF DMA channel and the GIF
// FIFO window. It reads GIF tags and turns PACKED and REGLIST data into GS
// register writes and IMAGE data into host-to-local image data. A path
// owns the GIF from a tag with data until that data is through; a path
// that finds another owning it is refused (0 quadwords taken), remembered,
// and restarted through its DMA channel once the GIF falls idle.
//
// Registers at 0x10003000-0x100030ff, index (address >> 4) & 15:
//   0 ctrl (bit 0 resets; bit 2 sets STAT bit 3), 1 mode (bits 0 and 2 to
//   STAT), 2 stat, 3-6 tag0-3, 7 cnt, 8 p3cnt, 9 p3tag; 10-15 read the
//   packet counter, the pad, Q, the current path, the path requests and
//   the descriptor index. 32-bit accesses only.
// State chunk 'GIF' version 2: the ten registers, those six words, the
// current tag (four words).
//
// The FIFO windows (0x10004000 VIF0, 0x10005000 VIF1, 0x10006000 GIF,
// 0x10007000 IPU) gather a quadword from two 64-bit stores and hand it to
// the unit when its high half is written; a 64-bit read of the IPU
// window's low half (0x10007000) takes a quadword of the IPU's output and
// gives its low half, one of 0x10007008 its high half (a quadword load
// does both). State chunk 'GIF' version 1: the four buffers.
#pragma once

#include <array>
#include <cstddef>

#include "src/hw_device.h"
#include "src/ps2/ps2_dmac.h"
#include "src/ps2/ps2_port.h"
#include "src/state_fields.h"

class gs_device;

// What the GIF and VIF1 ask of the GS.
class gif_gs_port {
public:
    // A general register write (number 0x00-0xff, the 64-bit value).
    virtual void write_register(u32 number, u64 value) = 0;
    // Host-to-local image data, count 64-bit words; origin is where the
    // words lie in the guest's memory as the path found them.
    virtual void write_image(const u64* data, size_t count, const u8* origin) = 0;
    // Local-to-host data: fills count quadwords; the quadwords given.
    virtual size_t read_image(u8* out, size_t count) = 0;

protected:
    ~gif_gs_port() = default;
};

// The port over the GS device.
class gs_gif_link final : public gif_gs_port {
public:
    explicit gs_gif_link(gs_device* gs_) : gs(gs_) {}
    void write_register(u32 number, u64 value) override;
    void write_image(const u64* data, size_t count, const u8* origin) override;
    size_t read_image(u8* out, size_t count) override;

private:
    gs_device* gs;
};

class gif_unit final : public hw_device, public ee_dma_peer {
public:
    static constexpr state_chunk_id chunk_id = make_chunk_id('G', 'I', 'F', 2);
    enum : u32 { r_ctrl, r_mode, r_stat, r_tag0, r_tag1, r_tag2, r_tag3, r_cnt, r_p3cnt, r_p3tag, register_count };
    enum : u32 { packed = 0, reglist = 1, image = 2 };

    gif_unit(gif_gs_port* gs, ee_dmac* dmac);

    // Data of one path; the quadwords taken, 0 when the path is refused.
    u32 transfer(const u8* data, u32 quadwords, u32 path);
    // One whole path 1 packet from VU1 data memory starting at packet,
    // wrapping from data_end to data_start; the EOP bit of its last tag.
    // The GIF channel's entry: path 3.
    u32 dma_write(const u8* data, u32 quadwords) override { return transfer(data, quadwords, 3); }
    bool transfer_path1(const u8* packet, const u8* data_end, const u8* data_start);
    // MSKPATH3: while on, path 3 takes no new tag (STAT bit 0).
    void set_path3_mask(bool on);
    bool is_path_active(u32 path) const { return current_path == path; }
    void reset();

    u32 read32(u32 address) override;
    void write32(u32 address, u32 value) override;
    PS2_UNSUPPORTED_READ(u8, 8, log_gif, "ps2gif")
    PS2_UNSUPPORTED_READ(u16, 16, log_gif, "ps2gif")
    PS2_UNSUPPORTED_READ(u64, 64, log_gif, "ps2gif")
    PS2_UNSUPPORTED_WRITE(u8, 8, log_gif, "ps2gif")
    PS2_UNSUPPORTED_WRITE(u16, 16, log_gif, "ps2gif")
    PS2_UNSUPPORTED_WRITE(u64, 64, log_gif, "ps2gif")

    state_chunk_id id() override { return chunk_id; }
    bool save_state(state_writer& writer) override;
    bool load_state(u32 tag, state_reader& reader) override;

    struct saved {
        std::array<u32, register_count> regs{};
        u32 remaining = 0;  // 64-bit words still expected for the tag
        u32 pad = 0;        // words skipped after them
        u32 q = 0;          // f32 bits of the last ST's Q
        u32 current_path = 0;
        u32 path_requests = 0;
        u32 reg_index = 0;  // 4 x the descriptor in use
        std::array<u32, 4> tag{};
    };
    static std::array<state_field, register_count + 6 + 4> fields(saved& s);

    saved s;
    u32& current_path = s.current_path;
    u32& path_requests = s.path_requests;

private:
    void start_tag(const u8* quadword, u32 path);
    void packed_entry(const u8* quadword);
    u32 nreg() const;
    u32 descriptor() const;
    void next_descriptor();
    void restart_path();

    gif_gs_port* gs;
    ee_dmac* dmac;
    bool in_path1 = false;  // restarts wait for the packet's end
};

class ee_fifo final : public hw_device {
public:
    static constexpr state_chunk_id chunk_id = make_chunk_id('G', 'I', 'F', 1);

    // The units behind the windows (null: dropped).
    ee_fifo(ee_dma_peer* vif0, ee_dma_peer* vif1, gif_unit* gif, ee_dma_peer* ipu = nullptr);

    void write64(u32 address, u64 value) override;
    void write32(u32 address, u32 value) override;
    u32 read32(u32 address) override;
    u64 read64(u32 address) override;
    PS2_UNSUPPORTED_READ(u8, 8, log_fifo, "ps2fifo")
    PS2_UNSUPPORTED_READ(u16, 16, log_fifo, "ps2fifo")
    PS2_UNSUPPORTED_WRITE(u8, 8, log_fifo, "ps2fifo")
    PS2_UNSUPPORTED_WRITE(u16, 16, log_fifo, "ps2fifo")

    state_chunk_id id() override { return chunk_id; }
    bool save_state(state_writer& writer) override;
    bool load_state(u32 tag, state_reader& reader) override;

    std::array<std::array<u64, 2>, 4> buffers{};

private:
    ee_dma_peer* vifs[2];
    gif_unit* gif;
    ee_dma_peer* ipu;
    std::array<u64, 2> ipu_out{};  // the quadword the last low-half read took
};
