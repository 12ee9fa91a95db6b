// The PS1 GPU: the renderer-independent half (registers, command decoding,
// drawing environment, VRAM transfers, DMA channel 2, capture, state) and
// the renderer interface that the software and hardware renderers derive
// from. Pixels are produced only by the renderer operations at the end of
// the class; everything else works on `vram` and the fields below.
//
// Registers (address bits 0-2): read 4 GPUSTAT, other reads GPUREAD;
// write 0 GP0 (commands and image data), other writes GP1 (control).
// Files: gpu.cpp (ports, command processor, frame end), gpu_transfer.cpp
// (image transfers, DMA), gpu_state.cpp (state chunk), gpu_capture.cpp
// (capture, replay, descriptions).
//
// Wiring (machine builder): map 0x1f801810-0x1f801817 to the ports, attach
// the object to DMA channel 2 (it is the channel's dma_device), hand it guest
// RAM with connect_memory, point frame_clock at the frame driver, and call
// leave_vblank at the end of every frame.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "src/dmac.h"
#include "src/guest_memory.h"
#include "src/hw_device.h"

// One capture record; a list is owned by whoever holds its head and freed
// with gpu::free_capture.
struct gpuevent {
    u64 time = 0;  // scheduler time when added (not set for the initial state)
    u32 type = 0;  // gpuevent_*
    u32 value = 0;  // the word of a GP1 or image-data record
    u32 size = 0;   // bytes of data
    std::unique_ptr<u8[]> data;
    gpuevent* next = nullptr;
};

enum : u32 {
    gpuevent_initial_state = 0,  // data: the GPU's state file (magic and chunk)
    gpuevent_gp1 = 1,
    gpuevent_gp0 = 2,         // data: the packet's words
    gpuevent_image_data = 3,
    gpuevent_dma = 4,         // data: madr, bcr, chcr, then blocks or nodes
    gpuevent_frame_end = 6,
};

class gpu_capture_callback {
public:
    // Takes ownership of the list.
    virtual void capture_done(gpuevent* list) = 0;

protected:
    ~gpu_capture_callback() = default;
};

// What the GPU reads of the frame driver for GPUSTAT bit 31; without one
// both read 0.
class gpu_frame_clock {
public:
    virtual s32 get_scanline() = 0;
    virtual u32 get_frame_count() = 0;

protected:
    ~gpu_frame_clock() = default;
};

// Time-stamp-counter ticks spent in GPU DMA (the frame driver's drawing
// profile reads and resets it).
extern u64 gs_profile_draw_time;

// 15-bit colour (red low) to 0x00BBGGRR with each channel in the top five
// bits of its byte.
constexpr u32 rgb15_to_rgb24(u32 pixel) {
    return (pixel & 0x1f) << 3 | (pixel & 0x3e0) << 6 | (pixel & 0x7c00) << 9;
}

class gpu : public hw_device, public dma_device {
public:
    static constexpr state_chunk_id chunk_id = make_chunk_id('G', 'P', 'U', 1);
    static constexpr u32 vram_width = 1024, vram_height = 512;
    static constexpr u32 vram_pixels = vram_width * vram_height;
    static constexpr u32 command_buffer_words = 16;
    enum : u32 { imagemode_load = 0, imagemode_store = 1, imagemode_none = 2 };
    // Status bits the command processor reads.
    static constexpr u32 status_480 = 1u << 19, status_pal = 1u << 20, status_interlace = 1u << 22,
                         status_display = 1u << 23, status_odd = 1u << 31,
                         status_field = 1u << 13, status_dma_request = 1u << 25,
                         status_texture_disable = 1u << 15, status_ready_cmd = 1u << 26,
                         status_ready_vram = 1u << 27, status_ready_dma = 1u << 28,
                         status_ready_mask = status_ready_cmd | status_ready_vram | status_ready_dma;

    gpu();
    ~gpu() override;

    // Guest RAM for DMA (the machine builder's; none: DMA finds no memory).
    void connect_memory(const ps1_guest_memory& m) { memory = m; }
    gpu_frame_clock* frame_clock = nullptr;

    // ---- ports (32-bit only; narrower reads give 0, writes are dropped) ----
    u8 read8(u32 address) override { return unsupported_read<u8>(address); }
    // The registers are words: a halfword read takes its half of one.
    u16 read16(u32 address) override { return static_cast<u16>(read32(address & ~3u) >> (8 * (address & 2))); }
    u32 read32(u32 address) override;
    void write8(u32 address, u8 value) override { unsupported_write(address, value); }
    void write16(u32 address, u16 value) override { unsupported_write(address, value); }
    void write32(u32 address, u32 value) override;

    // ---- command processor ----
    void write_gp0(u32 word);
    void write_gp1(u32 word);
    // Runs (or, while drawing is skipped, steps over) the packet at `packet`
    // and returns the position past it. Nothing at or past `limit` is read:
    // a packet that does not fit is dropped and `limit` returned.
    const u32* execute_gp0(const u32* packet, const u32* limit);
    // Words after the command word; -1 for a polyline.
    static s32 gp0_length(u32 word);
    // The first word from `packet` on (the command word included) that ends
    // a polyline, or null when none lies before `limit`.
    static const u32* polyline_terminator(const u32* packet, const u32* limit);
    static constexpr bool is_polyline_end(u32 word) { return (word & 0xf000f000) == 0x50005000; }
    void leave_vblank();
    bool is_pal() const { return status & status_pal; }
    void get_display_format(s32* width, s32* height, s32* depth) const;

    // ---- transfers and DMA ----
    void load_image_words(const u32* words, u32 n);
    void store_image_words(u32* out, u32 n);
    // Runs GP0 words [from, to); packets may read on up to `limit`.
    const u32* process_words(const u32* from, const u32* to, const u32* limit);
    u32 startdma(u32 madr, u32 bcr, u32 chcr);
    dma_status dma_transfer(u32 channel, dma_channel& regs) override;

    // ---- capture (gpu_capture.cpp) ----
    // Any thread: the capture begins at the next frame end.
    void request_capture(s32 frames, gpu_capture_callback* callback);
    // Takes back a request of `callback`, pending or running: its records
    // go and it is never called.
    void withdraw_capture(gpu_capture_callback* callback);
    // Replays records up to and including `last` (the DMA record `last`
    // only up to `bytes` of its data; -1 all), then update_display.
    void replay_capture(const gpuevent* list, const gpuevent* last, s32 bytes);
    static void free_capture(gpuevent* list);
    static std::string describe_gp1(u32 word);
    // Appends the packet's text; returns the position past it (never past
    // limit). *image_data_count receives the words a load packet announces.
    static const u32* describe_gp0(const u32* packet, const u32* limit, std::string& text,
                                   u32* image_data_count);
    // A gpuevent_dma record's text; flags bit 0 leaves out empty blocks and
    // nodes. *image_data_count carries announced image words in and out.
    static std::string describe_dma(const u8* data, u32 size, u32* image_data_count, u32 flags);
    std::string describe_status() const;
    std::unique_ptr<u16[]> copy_vram();
    void show_vram_changes(const u16* older, const u16* newer, s32 factor);
    bool capturing() const { return capture_active; }

    // ---- state (gpu_state.cpp) ----
    state_chunk_id id() override { return chunk_id; }
    bool save_state(state_writer& writer) override;
    bool load_state(u32 tag, state_reader& reader) override;

    // ---- renderer operations ----
    // Drawing: the packet's first word is the command word; returns the
    // position just past the packet. Never called while skip_drawing is
    // set. linen and linegn are only given packets whose end the command
    // processor found: the terminator is 0x50005000 or 0x55555555, in a
    // vertex position (linen, word 1 on) or a colour position (linegn, even
    // word 2 on), and no earlier word in those positions is either value.
    virtual const u32* fillrect(const u32* packet) = 0;
    virtual const u32* poly3(const u32* packet) = 0;
    virtual const u32* polyt3(const u32* packet) = 0;
    virtual const u32* poly4(const u32* packet) = 0;
    virtual const u32* polyt4(const u32* packet) = 0;
    virtual const u32* polyg3(const u32* packet) = 0;
    virtual const u32* polygt3(const u32* packet) = 0;
    virtual const u32* polyg4(const u32* packet) = 0;
    virtual const u32* polygt4(const u32* packet) = 0;
    virtual const u32* line2(const u32* packet) = 0;
    virtual const u32* linen(const u32* packet) = 0;
    virtual const u32* lineg2(const u32* packet) = 0;
    virtual const u32* linegn(const u32* packet) = 0;
    virtual const u32* sprite(const u32* packet) = 0;
    virtual const u32* rect(const u32* packet) = 0;
    // End of frame, after a replay and after show_vram_changes.
    virtual void update_display() = 0;
    // `vram` was written in [x0, x1) x [y0, y1); ends may pass 1024 / 512,
    // standing for the wrapped pixels.
    virtual void vram_written(s32 x0, s32 y0, s32 x1, s32 y1) = 0;
    // Make `vram` current in the rectangle before it is read or overwritten.
    virtual void sync_vram(s32 x0, s32 y0, s32 x1, s32 y1) = 0;
    virtual void set_draw_area() = 0;
    virtual void draw_mode_changed() = 0;
    virtual void present() = 0;
    // GP0(01h): the renderer drops what it cached of VRAM textures and CLUTs.
    virtual void flush_texture_cache() {}

    // ---- state the renderers read (and write where noted) ----
    u16* vram = nullptr;  // 1024 x 512, pixel (x, y) at y * 1024 + x
    // GPUSTAT. Renderers write bits 0-8 from a textured packet's tpage.
    u32 status = 0;
    u16 draw_mode = 0;  // low half of the last E1 word
    s32 draw_area_x0 = 0, draw_area_y0 = 0;  // first column and row drawn
    s32 draw_area_x1 = 0, draw_area_y1 = 0;  // one past the last
    s32 render_offset_x = 0, render_offset_y = 0;  // -1024..1023
    // Texture window: a texel coordinate c becomes (c AND NOT m) OR (o AND
    // m) with m = 256 - texwin_w and o = texwin_x (per axis; both multiples
    // of 8). A window of 256 leaves the coordinates alone.
    s32 texwin_x = 0, texwin_y = 0, texwin_w = 256, texwin_h = 256;
    u32 display_x = 0, display_y = 0;
    u32 display_range_x1 = 0, display_range_x2 = 0, display_range_y1 = 0, display_range_y2 = 0;
    // Frame skipping: the pacer writes skip_next_frame (when
    // display_start_changed is set, clearing it); GP1(05) moves it on.
    u8 skip_drawing = 0, displayed_frame_skipped = 0, skip_next_frame = 0, display_start_changed = 0;
    // Whether the frame end shows its picture (the pacer clears it for the
    // frames between two display refreshes while pacing is off). A frame
    // not shown keeps its VRAM changes for the next one that is.
    bool present_wanted = true;
    // Reserved for the renderer; the command processor never reads them.
    u8 renderer_flag = 0;
    u16 palette_key = 0xffff;
    u16 clut_id = 0;  // CLUT of the last textured primitive

    // ---- command processor state ----
    u32 gpuread = 0;
    u32 command_buffer[command_buffer_words] = {};
    s32 command_words_left = 0;  // 0 none open, n words expected, -1 polyline
    u32 command_write_pos = 0;
    s32 draw_offset_x = 0, draw_offset_y = 0;
    u8 display_reverse = 0;

    // ---- transfers ----
    u32 image_data = 0;  // words still expected (load) or to read (store)
    u32 image_mode = imagemode_none;
    u32 image_x = 0, image_y = 0, image_w = 0, image_h = 0;
    u32 image_col = 0, image_row = 0;
    u8 image_odd = 0;
    u32 image_words_loaded = 0;
    // GP1(09h): GP0(E1h) and textured polygons may set the texture disable bit.
    bool texture_disable_allowed = false;
    // System times until which queued drawing keeps the GPU busy, and a
    // DMA transfer (with the drawing it fed) keeps it from taking further
    // commands and blocks.
    u64 busy_until = 0, dma_busy_until = 0;
    // Drawing work of `cycles` more, queued after what is in progress.
    void add_busy(u64 cycles);
    // The time the GPU takes to take a word from its command FIFO, in cycles.
    static constexpr u64 fifo_word_time = 16;

private:
    // GP0 classes and GP1 rows (gpu.cpp).
    const u32* gp0_gpucmd(const u32* p, const u32* limit);
    const u32* gp0_polygon(const u32* p, const u32* limit);
    const u32* gp0_line(const u32* p, const u32* limit);
    const u32* gp0_sprite(const u32* p, const u32* limit);
    const u32* gp0_transfer(const u32* p, const u32* limit);
    const u32* gp0_environment(const u32* p, const u32* limit);
    const u32* run_polyline(const u32* p, const u32* limit);
    void flush_polyline();
    void gp1_reset(u32 w);
    void gp1_nothing(u32 w);
    void gp1_display_enable(u32 w);
    void gp1_dma_setup(u32 w);
    void gp1_display_ptr(u32 w);
    void gp1_display_range_x(u32 w);
    void gp1_display_range_y(u32 w);
    void gp1_display_mode(u32 w);
    void gp1_illegal(u32 w);
    void gp1_texture_disable(u32 w);
    void set_texture_disable(u32 page);
    void gp1_gpu_info(u32 w);
    u32 read_status();
    struct gp0_class;
    struct gp1_row;
    static const gp0_class gp0_classes[8];
    static const gp1_row gp1_rows[17];

    // Transfers (gpu_transfer.cpp).
    const u32* move_image(const u32* p);
    const u32* load_image(const u32* p);
    const u32* store_image(const u32* p);
    void put_pixel(u16 v);
    // A transferred pixel under the mask settings (E6): a destination with
    // bit 15 is kept when checking; bit 15 is set when setting.
    void write_masked(u16* at, u16 v) const {
        if (!((status & 0x1000) && (*at & 0x8000)))
            *at = v | ((status & 0x800) ? 0x8000 : 0);
    }
    u16 get_pixel();
    void dma_linked_list(u32 madr, u32 start);
    std::vector<u64> list_seen_;  // nodes a linked-list walk has reached, one bit a word of RAM

    // Capture (gpu_capture.cpp).
    void add_record(u32 type, u32 value, const void* data, u32 size);
    void begin_capture();
    void capture_span(const void* data, u32 size);
    void end_dma_capture();
    void replay_dma(const gpuevent& record, s32 bytes);

    std::unique_ptr<u16[]> vram_store;
    ps1_guest_memory memory;
    std::vector<u32> polyline_copy;  // a polyline handed over with its end mended

    bool capture_active = false;
    std::atomic<bool> capture_requested{false};
    std::mutex request_lock;  // guards the two pending fields
    s32 pending_frames = 0;
    gpu_capture_callback* pending_callback = nullptr;
    s32 capture_frames_left = 0;
    gpu_capture_callback* capture_callback = nullptr;
    gpuevent* capture_head = nullptr;
    gpuevent* capture_tail = nullptr;
    // Pieces of the DMA transfer being captured.
    struct dma_span {
        const void* data;
        u32 size;
    };
    std::vector<dma_span> dma_spans;
    u32 capture_regs[3] = {};  // the first span of a captured transfer
    u32 dma_span_capacity = 0;
};
