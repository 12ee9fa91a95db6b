// The graphics synthesizer: the privileged register window at 0x12000000
// (CSR with its event and FIELD bits, IMR, the display registers), the
// general registers the GIF writes one at a time, the assembly of vertices
// into primitives handed to a drawing back end, the CLUT load, the image
// transfers between host and local memory, the two scheduler events of
// every frame and the presentation of the picture.
//
// Registers (64-bit; other widths are logged and ignored): slot n at window
// offset n x 16 for offsets 0x0000-0x13ff; 0x1400-0x1fff mirror
// 0x1000-0x13ff. A CSR write with bit 9 resets the registers, arms the
// events of bits 0-4 and clears those bits (write one to clear).
//
// Events on the PS2 queue, queued by start_frame: code 0 at 4,502,400
// cycles (vertical-blank start: VSINT, then EE interrupt 2) and code 1 at
// 412,720 cycles (vertical-blank end: the display, FIELD toggled, EE
// interrupt 3). An armed event not masked by IMR raises EE interrupt 0.
//
// Local memory (4 MB) keeps every pixel format in its own arrangement of
// 8 KB pages, 256-byte blocks and pixels (ps2_gs_layout.cpp); addresses
// wrap inside it. State chunk 'GSY' version 2.
//
// Image data that comes from EE main RAM is tracked: its bytes are copied
// into a texture range watched through the main processor's write watch,
// with one upload record per packet. A back end that takes tracked uploads
// over leaves local memory to the records, and the blocks are filled from
// them when someone needs them; the ranges whose RAM was written are
// dropped at the next frame start (or when the same bytes come again).
// Ranges and records are not saved: a saved state holds local memory with
// every block filled.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "mips/src/range_watch.h"
#include "src/hw_device.h"
#include "src/ps2/ps2_port.h"

class intc_device;

// Pixel storage formats (the PSM codes).
enum gs_psm : u32 {
    psmct32 = 0,
    psmct24 = 1,
    psmct16 = 2,
    psmct16s = 10,
    psmt8 = 19,
    psmt4 = 20,
    psmt8h = 27,
    psmt4hl = 36,
    psmt4hh = 44,
    psmz32 = 48,
    psmz24 = 49,
    psmz16 = 50,
    psmz16s = 58,
};

// How a format's pixel sits in local memory.
enum class gs_access {
    none,    // not a format
    word,    // 32 bits (the 24-bit formats too)
    half,    // 16 bits
    byte,    // PSMT8
    nibble,  // PSMT4: the half of the byte that bit 1 of y picks
    high8,   // PSMT8H: bits 24-31 of a word
    high4l,  // PSMT4HL: bits 24-27
    high4h,  // PSMT4HH: bits 28-31
};
gs_access gs_access_of(u32 psm);

// One format's geometry: class (1 32-bit colour, 2 32-bit Z, 3 16-bit
// colour, 4 16-bit Z, 5 8-bit, 6 4-bit; 0 not a format), page and block
// sizes as shifts, and the buffer-width shift (pages per row = bw >> it).
struct layout_record {
    u32 format_class, page_h_shift, page_w_shift, page_h_mask, bw_shift, block_h_shift, block_w_shift;
};

struct gs_layout_tables {
    layout_record records[64];
    // Entries 0-127: the column part of x & 127; 128-255: the row part of
    // y & 127. A pixel's byte in its page is the XOR of the two.
    u16 offsets[64][256];
    // Column and row (in blocks) of each block number of a page.
    u8 block_position[64][32][2];
    // Block number at block column c, row r, stored at r x 8 + c.
    u8 block_number[64][64];
};

// A queued vertex: x and y in 12.4 fixed point less the drawing offset;
// su and tv hold S and T as float bits, or U and V in 12.4 with FST.
struct gs_vertex {
    s32 x = 0, y = 0;
    u32 z = 0, fog = 0;
    u32 su = 0, tv = 0;
    float q = 0;
    u32 reserved = 0;
    u32 rgba = 0;
};
static_assert(sizeof(gs_vertex) == 36);

// The walk over a transfer's rectangle, in the order the guest's data has.
struct transfer_cursor {
    u32 x = 0, x_start = 0, x_end = 0;
    s32 x_step = 1;
    u32 y = 0, y_start = 0, y_end = 0;
    s32 y_step = 1;
    u32 row_base = 0, page_w_shift = 0, page_h_shift = 0, next_row_y = 0;
    s32 row_stride = 0, page_h_step = 0;
    u32 row_base_start = 0, next_row_y_start = 0;
    u32 psm = 0;  // the format whose offset table the walk uses

    // Coordinates wrap at 2048 in both directions.
    void setup(u32 format, u32 dir, u32 x0, u32 y0, u32 w, u32 h, u32 base, u32 width);
    // The byte address of the current pixel (inside local memory), then
    // one step; past the last pixel the rectangle starts over.
    u32 next();
    void skip(u32 pixels);
    // Leaves the cursor where that many steps from the start of the
    // rectangle would (modulo its size), without touching memory.
    void seek(u32 pixels);
    // Pixels stepped since the start of the rectangle.
    u32 done() const;
    bool operator==(const transfer_cursor&) const = default;

private:
    void enter_row();
};
static_assert(sizeof(transfer_cursor) == 68);

struct texture_range;

// One packet of a host-to-local transfer whose data came from EE main RAM:
// the transfer's registers, the pixels the destination cursor had stepped
// when the packet began (position) and the packet's pixel count. Together
// they place every byte of the range's copy in local memory.
struct upload_record {
    u32 psm = 0, bw = 0, bp = 0, x = 0, y = 0, w = 0, h = 0, position = 0, dir = 0;
    u32 pixels = 0;
    texture_range* range = nullptr;  // holds the packet's bytes
    upload_record* next = nullptr;   // the range's next record
    u32 pending = 0;                 // blocks of local memory still waiting for it
};

// A back end's use of a range's data (a texture made from it), linked into
// the range's list; the back end owns it and is told when the range goes.
struct range_dependency {
    range_dependency* next = nullptr;
};

// Guest RAM that tracked uploads came from, watched for writes by the main
// processor's write watch; start and end are byte offsets in EE main RAM.
// The GS holds one reference while the range is watched; a back end that
// keeps a record or the data takes one more (gs_device::hold_range,
// gs_device::release_range).
struct texture_range : watched_range {
    s32 refs = 1;
    texture_range* next = nullptr;  // the GS's list of watched ranges
    texture_range** prev_link = nullptr;
    range_dependency* textures = nullptr;
    upload_record* uploads = nullptr;
    std::vector<u8> data;  // the bytes as the guest sent them
};

// What draws: the core hands it every primitive and display, and keeps it
// told about local memory so that it can keep its own copies current.
class gs_renderer {
public:
    virtual ~gs_renderer() = default;
    // Called before a read of local memory that must be current (every
    // entry of a CLUT load): the 256-byte block (address >> 8) is brought
    // up to date.
    virtual void sync_block(u32 block) = 0;
    // A block of local memory was written by someone else than the back end.
    virtual void block_written(u32 block) = 0;
    // A piece of host-to-local data at the cursor's first pixel. When
    // core_writes is false the core only moves the cursor and the back end
    // answers for those pixels from then on.
    virtual void upload(u32 psm, u32 bp, u32 bw, const transfer_cursor& cursor, u32 pixels,
                        const upload_record* upload, bool core_writes) = 0;
    virtual void draw_point(const gs_vertex&) {}
    virtual void draw_triangle(const gs_vertex& a, const gs_vertex& b, const gs_vertex& c) = 0;
    virtual void draw_line(const gs_vertex& a, const gs_vertex& b) = 0;
    virtual void draw_sprite(const gs_vertex& a, const gs_vertex& b) = 0;
    // The end of a vertical blank: the displayed picture is produced.
    virtual void display() = 0;
    // True when the back end takes tracked uploads over: the core then
    // leaves local memory to the upload records for the formats it can
    // fill blocks of (upload with core_writes false) and fills a block when
    // it or the back end needs it (gs_device::make_block_current). A back
    // end that reads local memory directly answers false.
    virtual bool takes_tracked_uploads() const { return false; }
    // A range the back end made a texture from goes: the dependency has
    // been taken out of the range's list already.
    virtual void range_dropped(range_dependency* dependency) { (void)dependency; }
    // A state was loaded into the core: whatever the back end keeps of
    // earlier frames is dropped.
    virtual void state_loaded() {}
};

class gs_device : public hw_device, public range_handler {
public:
    static constexpr state_chunk_id chunk_id = make_chunk_id('G', 'S', 'Y', 2);
    static constexpr u32 general_registers = 256;
    static constexpr u32 privileged_registers = 320;
    static constexpr u32 local_memory_size = 4 << 20;
    static constexpr u32 csr_slot = 0x1000 / 16;
    static constexpr u32 imr_slot = 0x1010 / 16;
    static constexpr u32 siglblid_slot = 0x1080 / 16;
    // Privileged register slots the display reads (address / 16).
    enum : u32 {
        slot_pmode = 0,
        slot_smode2 = 2,
        slot_dispfb1 = 7,
        slot_display1 = 8,
        slot_dispfb2 = 9,
        slot_display2 = 10,
        slot_bgcolor = 14,
    };
    static constexpr u64 vblank_start_delay = 4502400;
    static constexpr u64 vblank_end_delay = 412720;
    static constexpr u32 image_queue_size = 32;
    // The most 64-bit words one upload record covers.
    static constexpr u32 max_packet_words = 64;
    // The most records a block waits for before it is filled anyway.
    static constexpr u32 max_pending_per_block = 64;

    // General register numbers.
    enum : u32 {
        reg_prim = 0x00,
        reg_rgbaq = 0x01,
        reg_st = 0x02,
        reg_uv = 0x03,
        reg_xyzf2 = 0x04,
        reg_xyz2 = 0x05,
        reg_tex0_1 = 0x06,
        reg_tex0_2 = 0x07,
        reg_clamp_1 = 0x08,
        reg_xyzf3 = 0x0c,
        reg_xyz3 = 0x0d,
        reg_tex1_1 = 0x14,
        reg_tex2_1 = 0x16,
        reg_tex2_2 = 0x17,
        reg_xyoffset_1 = 0x18,
        reg_xyoffset_2 = 0x19,
        reg_prmodecont = 0x1a,
        reg_prmode = 0x1b,
        reg_texclut = 0x1c,
        reg_scanmsk = 0x22,
        reg_miptbp1_1 = 0x34,
        reg_miptbp2_1 = 0x36,
        reg_texa = 0x3b,
        reg_fogcol = 0x3d,
        reg_scissor_1 = 0x40,
        reg_alpha_1 = 0x42,
        reg_dimx = 0x44,
        reg_dthe = 0x45,
        reg_colclamp = 0x46,
        reg_test_1 = 0x47,
        reg_pabe = 0x49,
        reg_fba_1 = 0x4a,
        reg_frame_1 = 0x4c,
        reg_zbuf_1 = 0x4e,
        reg_bitbltbuf = 0x50,
        reg_trxpos = 0x51,
        reg_trxreg = 0x52,
        reg_trxdir = 0x53,
        reg_hwreg = 0x54,
        reg_signal = 0x60,
        reg_finish = 0x61,
        reg_label = 0x62,
    };

    // CSR bits.
    enum : u64 {
        csr_signal = 1,
        csr_finish = 2,
        csr_vsint = 8,
        csr_reset = 1u << 9,
        csr_field = 1u << 13,
    };

    gs_device();
    ~gs_device() override;

    void set_use_d3d(bool flag) { use_d3d = flag; }
    // Queues the frame's two events on the PS2 queue.
    void start_frame();
    void on_event(event_record& event) override;
    state_chunk_id id() override { return chunk_id; }

    u64 read64(u32 address) override;
    void write64(u32 address, u64 value) override;
    PS2_UNSUPPORTED_READ(u8, 8, log_gs, "ps2gs")
    PS2_UNSUPPORTED_READ(u16, 16, log_gs, "ps2gs")
    PS2_UNSUPPORTED_READ(u32, 32, log_gs, "ps2gs")
    PS2_UNSUPPORTED_WRITE(u8, 8, log_gs, "ps2gs")
    PS2_UNSUPPORTED_WRITE(u16, 16, log_gs, "ps2gs")
    PS2_UNSUPPORTED_WRITE(u32, 32, log_gs, "ps2gs")

    // A general register write, as the GIF makes it (register number
    // 0x00-0xff, the 64-bit value).
    void write_register(u32 number, u64 value);
    // Host-to-local image data: count 64-bit words (GIF IMAGE, HWREG).
    // origin: where the guest's bytes lie (tracked when inside the main
    // RAM given to attach_main_ram), null when they come from elsewhere.
    void write_image(const u64* data, size_t count, const u8* origin = nullptr);
    // Local-to-host data: fills count quadwords (16 bytes each) of out
    // from the source rectangle; returns count.
    size_t read_image(u8* out, size_t count);
    void transfer_local_to_local();

    // Records the armed ones of the event bits in CSR and raises EE
    // interrupt 0 unless IMR masks them.
    void raise_event(u32 bits);
    // Zeroes the registers and masks every interrupt in IMR.
    void reset_registers();

    // Loads the CLUT buffer as a TEX0 value with a CLD asks.
    void load_clut_buffer(u64 tex0);
    // The CLUT entry of an index under the current context's CSA.
    u32 clut_lookup(u32 index) const;

    // Local memory by format (ps2_gs_layout.cpp).
    static const gs_layout_tables& layout();
    static bool known_format(u32 psm);
    // The byte address of a pixel, wrapped into local memory.
    static u32 pixel_address(u32 psm, u32 bp, u32 bw, u32 x, u32 y);
    u32 read_pixel(u32 psm, u32 bp, u32 bw, u32 x, u32 y, bool sync);
    void write_pixel(u32 psm, u32 bp, u32 bw, u32 x, u32 y, u32 value, bool notify);
    // A texel as 32-bit colour (R in the low byte). 24- and 16-bit texels,
    // and those of a 16-bit CLUT (the current context's CPSM), take their
    // alpha from TEXA.
    u32 fetch_texel(u32 psm, u32 bp, u32 bw, u32 x, u32 y);
    // Stores a 32-bit colour in a colour format.
    void store_colour(u32 psm, u32 bp, u32 bw, u32 x, u32 y, u32 colour);
    // A raw pixel of a format at a byte address of local memory; y picks
    // the nibble of PSMT4. Unknown formats read 0 and write nothing.
    u32 read_raw(u32 psm, u32 address, u32 y) const;
    void write_raw(u32 psm, u32 address, u32 y, u32 value);
    // Raw word and half-word access at a byte address (wrapped).
    u32 memory_word(u32 address) const;
    void set_memory_word(u32 address, u32 value);
    u16 memory_half(u32 address) const;
    void set_memory_half(u32 address, u16 value);

    // Texture ranges: uploads from [ram, ram + size) are tracked, and the
    // write watch tells the GS when the guest writes into their bytes
    // (null watch: nothing is tracked). The watch must outlive the GS or
    // be detached first (null).
    void attach_main_ram(const u8* ram, u32 size, range_watch* watch);
    // The write watch found a range written (it is no longer linked).
    void range_written(watched_range* range) override;
    // Drops the ranges whose bytes were written since they were made.
    void sweep_ranges();
    texture_range* first_range() const { return ranges; }
    u32 range_count() const { return listed_ranges; }
    // When more ranges than this are listed, the older half is dropped
    // (bytes that stay untouched but come in ever new packets would
    // otherwise gather copies without end). Tests make it small.
    u32 max_ranges = 16384;
    void hold_range(texture_range* range) { ++range->refs; }
    // Drops a reference; the last one frees the range with its records.
    void release_range(texture_range* range);
    // Stores the pixels of an upload record that fall in a block of local
    // memory (number = byte address >> 8) from the range's copy, as the
    // direct path would have; the block's byte address.
    u32 fill_block_from_upload(u32 block, const upload_record& upload);
    // Fills a block from the records still waiting for it, oldest first.
    void make_block_current(u32 block) {
        if (pending_count && !pending[block & (block_count - 1)].empty())
            fill_pending(block & (block_count - 1));
    }
    // Every block waiting for a record is filled.
    void make_memory_current();
    u32 pending_blocks() const { return pending_count; }
    static constexpr u32 block_count = local_memory_size / 256;

    bool save_state(state_writer& writer) override;
    bool load_state(u32 tag, state_reader& reader) override;

    // The EE interrupt controller the GS raises its interrupts on (not
    // owned; null: none).
    intc_device* intc = nullptr;
    // The drawing back end (not owned; null: primitives are only logged
    // and the picture is black).
    gs_renderer* renderer = nullptr;
    // The back end the device owns (make_gs_device gives it the software
    // one), or null.
    std::unique_ptr<gs_renderer> own_renderer;

    // What the state chunk holds besides local memory, in its order.
    struct saved_registers {
        u64 regs[general_registers] = {};
        u64 priv[privileged_registers] = {};
        u32 event_armed = 0;
        u32 tr_count = 0;
        u32 vertex_count = 0;
        u32 image_fill = 0, image_write = 0, image_read = 0;
        u32 clut_cbp[2] = {};
        gs_vertex vq[5] = {};  // four queue slots and the fan anchor
        u8 image_queue[image_queue_size] = {};
        u32 clut_buffer[512] = {};
        transfer_cursor src_cursor, dst_cursor;
    };
    saved_registers r;
    std::unique_ptr<u8[]> local_memory;
    bool use_d3d = false;

private:
    // The byte address after its block has been made current.
    u32 current(u32 address) {
        make_block_current(address >> 8);
        return address;
    }
    void fill_pending(u32 block);
    void apply_upload(upload_record& upload);
    void pop_pending(u32 block);
    template <typename F>
    void for_each_upload_pixel(const upload_record& upload, F&& f) const;
    upload_record* track_upload(const u8* origin, size_t bytes, u32 pixels);
    void defer_upload(upload_record& upload);
    void drop_range(texture_range* range);
    void unlist_range(texture_range* range);
    void discard_pending();
    void destroy_range(texture_range* range);
    void drop_all_ranges();
    void trim_ranges();
    // Before a back end that reads local memory itself draws or displays.
    void settle_for_renderer() {
        if (pending_count && renderer && !renderer->takes_tracked_uploads())
            make_memory_current();
    }

    const u8* main_ram = nullptr;
    u32 main_ram_size = 0;
    range_watch* watch = nullptr;
    int watch_id = -1;
    texture_range* ranges = nullptr;
    u32 listed_ranges = 0;
    // Per block of local memory, the records whose pixels it still lacks.
    std::vector<std::vector<upload_record*>> pending;
    u32 pending_count = 0;  // blocks with a non-empty list
    std::vector<u32> applied_blocks;

    u32 slot_of(u32 address) const;
    void soft_display();
    void push_vertex(u64 value, bool with_fog);
    void kick_vertex();
    void log_primitive(const char* what, const gs_vertex* const* v, int n) const;
    u32 effective_prim() const;
    void compute_mip_bases(u32 context);
    void start_transfer();
    void sync_for_read(u32 address, u32& last_block);
    void image_queue_push(const u8* bytes, u32 n);
    bool image_queue_pop(u8* out, u32 n);
};

// Presents the current picture again; false when nothing was drawn.
bool gs_present_frame();
// A new GS drawing in software; the caller may replace its renderer.
gs_device* make_gs_device();

// The formats whose tracked uploads block fills stand in for (PSMCT32,
// PSMZ32, the 16-bit ones, PSMT8, PSMT4); the 24-bit and H formats share
// their words with other data and are always written by the core.
bool gs_fills_blocks(u32 psm);

// 16-bit colour (5:5:5:1) to 32-bit colour (R in the low byte) and back.
u32 gs_widen_colour16(u32 colour);
u32 gs_narrow_colour16(u32 colour);

// The alpha a texel of a format without 8 bits of it takes from TEXA
// (TA0 bits 0-7, AEM bit 15, TA1 bits 32-39): colour is the texel widened
// to 32 bits, for 16 bits (sixteen) with its bit 15 in bit 31. A 16-bit
// texel with bit 15 set takes TA1; otherwise TA0, or 0 with AEM when its
// RGB is black. The result keeps colour's RGB.
inline u32 gs_texa_colour(u32 colour, bool sixteen, u64 texa) {
    const u32 rgb = colour & 0xffffff;
    u32 a = static_cast<u32>(texa) & 0xff;
    if (sixteen && colour >> 31)
        a = static_cast<u32>(texa >> 32) & 0xff;
    else if (rgb == 0 && texa & 0x8000)
        a = 0;
    return rgb | a << 24;
}
