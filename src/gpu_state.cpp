// The GPU's state chunk (GPU, version 1): registers, the open packet, the
// transfer, display and drawing fields, VRAM, then (from version 1) GP1(09h)'s
// allow bit and the times the GPU stays busy until.
#include <bit>
#include <cstdio>
#include <cstring>

#include "platform/log.h"
#include "platform/state_stream.h"
#include "src/gpu.h"
#include "src/state_fields.h"

// Moves the GPU's fields to and from a saved chunk through gpu_registers, a flat copy that both
// directions share. register_fields and later_fields fix the stored order for writing and reading
// alike, so the two cannot drift apart. Loading reads and checks everything in locals first and
// touches the live GPU only once nothing can fail, so a refused chunk leaves it as it was.
static_assert(std::endian::native == std::endian::little, "VRAM is saved as host bytes");

namespace {

// The chunk's u32 part, as stored (the drawing-area ends minus 1).
struct gpu_registers {
    // Member order is the stored order, so moving or inserting one changes the format. Every
    // member is a u32 or an array of them, which leaves no padding and lets register_fields walk
    // the struct as plain words.
    u32 status, gpuread;
    u32 command_buffer[gpu::command_buffer_words];
    u32 command_words_left, command_write_pos;
    u32 image_data, image_x, image_y, image_w, image_h, image_col, image_row, image_mode;
    u32 display_x, display_y, display_range_x1, display_range_x2, display_range_y1, display_range_y2;
    u32 draw_area_x0, draw_area_x1_last, draw_area_y0, draw_area_y1_last;
    u32 draw_offset_x, draw_offset_y;
    u32 texwin_x, texwin_y, texwin_w, texwin_h;
    u32 render_offset_x, render_offset_y;
};

constexpr u32 register_count = sizeof(gpu_registers) / 4;
// One term for each group above, 46 words in all; the 16 is the command buffer. A change in the
// buffer's size stops the build here instead of silently changing the format.
static_assert(register_count == 2 + 16 + 2 + 8 + 6 + 4 + 2 + 4 + 2);

// The fields refer to r itself, since reading fills r through them, so r must outlive the array.
std::array<state_field, register_count> register_fields(gpu_registers& r) {
    std::array<state_field, register_count> f{};
    u32* words = reinterpret_cast<u32*>(&r);
    for (u32 i = 0; i < register_count; ++i)
        f[i] = field(words[i]);
    return f;
}

// What version 1 adds after VRAM.
std::array<state_field, 3> later_fields(u32& allowed, u64& busy, u64& dma_busy) {
    return field_list(field(allowed), field(busy), field(dma_busy));
}

bool in_offset_range(s32 v) { return v >= -1024 && v <= 1023; }
// Sizes 8 to 256 in steps of 8 are just what 256 - 8 * field gives for a five-bit field.
bool valid_window_size(s32 v) { return v >= 8 && v <= 256 && (v & 7) == 0; }
bool valid_window_origin(s32 v) { return v >= 0 && v < 256 && (v & 7) == 0; }

// Whether the open packet in a loaded chunk is one this GPU can be in.
bool valid_packet(const gpu_registers& r) {
    s32 left = static_cast<s32>(r.command_words_left);
    u32 pos = r.command_write_pos;
    // Checked even with no packet open.
    if (pos > gpu::command_buffer_words)
        return false;
    if (left == 0)
        return true;
    // An open packet has at least its command word in the buffer; the length lookup below depends
    // on it.
    if (pos == 0)
        return false;
    s32 length = gpu::gp0_length(r.command_buffer[0]);
    // -1 marks a polyline, whose length is unknown until its terminator comes, so the command must
    // also be one without a fixed length.
    if (left == -1)  // an open polyline never fills the buffer (it is drawn then)
        return length == -1 && pos < gpu::command_buffer_words;
    // Words held plus words missing must make the whole packet: with length 3, two words held and
    // two to come add up to 4. Other negative counts are refused here.
    return left > 0 && length >= 0 && pos + u32(left) == u32(length) + 1;
}

// Returns the name of the first group out of range, for load_state's message, or null if all pass.
const char* check(const gpu_registers& r) {
    if (!valid_packet(r))
        return "open packet";
    if (r.image_mode > gpu::imagemode_none || r.image_x > 1023 || r.image_y > 511 || r.image_w > 1024 ||
        r.image_h > 512)
        return "image transfer";
    if (r.display_x > 1023 || r.display_y > 511 || r.display_range_x1 > 0xfff || r.display_range_x2 > 0xfff ||
        r.display_range_y1 > 0x3ff || r.display_range_y2 > 0x3ff)
        return "display";
    if (r.draw_area_x0 > 1023 || r.draw_area_x1_last > 1023 || r.draw_area_y0 > 511 || r.draw_area_y1_last > 511)
        return "drawing area";
    // Negative offsets are stored as their u32 bit pattern, so they are cast back before the test:
    // 0xffffffff is -1 and passes.
    if (!in_offset_range(s32(r.draw_offset_x)) || !in_offset_range(s32(r.draw_offset_y)) ||
        !in_offset_range(s32(r.render_offset_x)) || !in_offset_range(s32(r.render_offset_y)))
        return "drawing offset";
    s32 tw = s32(r.texwin_w), th = s32(r.texwin_h);
    if (!valid_window_size(tw) || !valid_window_size(th) || !valid_window_origin(s32(r.texwin_x)) ||
        !valid_window_origin(s32(r.texwin_y)))
        return "texture window";
    return nullptr;
}

}  // namespace

bool gpu::save_state(state_writer& writer) {
    // VRAM is written straight from the array below, so it is synced first.
    sync_vram(0, 0, vram_width, vram_height);
    gpu_registers r{};
    r.status = status;
    r.gpuread = gpuread;
    std::memcpy(r.command_buffer, command_buffer, sizeof command_buffer);
    r.command_words_left = u32(command_words_left);
    r.command_write_pos = command_write_pos;
    r.image_data = image_data, r.image_x = image_x, r.image_y = image_y, r.image_w = image_w;
    r.image_h = image_h, r.image_col = image_col, r.image_row = image_row, r.image_mode = image_mode;
    r.display_x = display_x, r.display_y = display_y;
    r.display_range_x1 = display_range_x1, r.display_range_x2 = display_range_x2;
    r.display_range_y1 = display_range_y1, r.display_range_y2 = display_range_y2;
    // The ends are exclusive in the GPU and inclusive in the chunk: an x1 of 1024 is stored as
    // 1023, the largest value check accepts.
    r.draw_area_x0 = u32(draw_area_x0), r.draw_area_x1_last = u32(draw_area_x1 - 1);
    r.draw_area_y0 = u32(draw_area_y0), r.draw_area_y1_last = u32(draw_area_y1 - 1);
    r.draw_offset_x = u32(draw_offset_x), r.draw_offset_y = u32(draw_offset_y);
    r.texwin_x = u32(texwin_x), r.texwin_y = u32(texwin_y), r.texwin_w = u32(texwin_w), r.texwin_h = u32(texwin_h);
    r.render_offset_x = u32(render_offset_x), r.render_offset_y = u32(render_offset_y);

    if (!writer.begin_chunk(chunk_id))
        return false;
    // The first failed write skips those after it, but a chunk once begun is still ended below;
    // the result is true only if both went well.
    bool ok = write_fields(writer, register_fields(r)) && writer.write_u16(draw_mode) &&
              writer.write_u8(display_reverse) && writer.write(vram, 2 * vram_pixels);
    u32 allowed = texture_disable_allowed ? 1 : 0;
    u64 busy = busy_until, dma_busy = dma_busy_until;
    ok = ok && write_fields(writer, later_fields(allowed, busy, dma_busy));
    return writer.end_chunk() && ok;
}

bool gpu::load_state(u32 tag, state_reader& reader) {
    // Older versions are accepted and newer ones refused, since their layout is not known here.
    if (chunk_letters(tag) != chunk_letters(chunk_id) || chunk_version(tag) > chunk_version(chunk_id))
        return false;
    gpu_registers r{};
    u16 mode = 0;
    u8 reverse = 0;
    if (!read_fields(reader, register_fields(r)) || !reader.read_u16(&mode) || !reader.read_u8(&reverse)) {
        std::printf("gpu: state chunk too short, not loaded\n");
        return false;
    }
    // Must come before check, which refuses a window size of 0. An unset window becomes the full
    // 256 by 256.
    if (r.texwin_w == 0 && r.texwin_h == 0 && r.texwin_x == 0 && r.texwin_y == 0)
        r.texwin_w = r.texwin_h = 256;  // never set by the guest
    if (const char* bad = check(r)) {
        std::printf("gpu: state chunk refused (%s out of range)\n", bad);
        return false;
    }
    // Pixels go to a scratch buffer, so a chunk that ends halfway through them does not leave VRAM
    // partly overwritten.
    std::unique_ptr<u16[]> pixels(new u16[vram_pixels]);
    // Version 0 files: texture disable not allowed, nothing queued.
    u32 allowed = 0;
    u64 busy = 0, dma_busy = 0;
    // The version test comes first, so that the later fields are not looked for in a version 0
    // chunk; their defaults stand.
    if (!reader.read(pixels.get(), 2 * vram_pixels) ||
        (chunk_version(tag) >= 1 && !read_fields(reader, later_fields(allowed, busy, dma_busy)))) {
        std::printf("gpu: state chunk too short, not loaded\n");
        return false;
    }
    if (allowed > 1) {
        std::printf("gpu: state chunk refused (allow bit out of range)\n");
        return false;
    }

    // Every check has passed by now. Nothing from here on can fail, so the GPU takes over the
    // state as a whole.
    status = r.status;
    gpuread = r.gpuread;
    std::memcpy(command_buffer, r.command_buffer, sizeof command_buffer);
    command_words_left = s32(r.command_words_left);
    command_write_pos = r.command_write_pos;
    image_data = r.image_data, image_x = r.image_x, image_y = r.image_y, image_w = r.image_w;
    image_h = r.image_h, image_col = r.image_col, image_row = r.image_row, image_mode = r.image_mode;
    display_x = r.display_x, display_y = r.display_y;
    display_range_x1 = r.display_range_x1, display_range_x2 = r.display_range_x2;
    display_range_y1 = r.display_range_y1, display_range_y2 = r.display_range_y2;
    // Adds back the 1 that save_state took off, making the ends exclusive again.
    draw_area_x0 = s32(r.draw_area_x0), draw_area_x1 = s32(r.draw_area_x1_last) + 1;
    draw_area_y0 = s32(r.draw_area_y0), draw_area_y1 = s32(r.draw_area_y1_last) + 1;
    draw_offset_x = s32(r.draw_offset_x), draw_offset_y = s32(r.draw_offset_y);
    texwin_x = s32(r.texwin_x), texwin_y = s32(r.texwin_y), texwin_w = s32(r.texwin_w), texwin_h = s32(r.texwin_h);
    render_offset_x = s32(r.render_offset_x), render_offset_y = s32(r.render_offset_y);
    draw_mode = mode;
    display_reverse = reverse;
    texture_disable_allowed = allowed != 0;
    busy_until = busy;
    dma_busy_until = dma_busy;
    std::memcpy(vram, pixels.get(), 2 * vram_pixels);
    // The counterpart of sync_vram when saving: the array was changed directly, so the whole area
    // is reported as written, after the copy.
    vram_written(0, 0, vram_width, vram_height);
    return true;
}
