// Software renderer: the displayed VRAM area converted into a frame of the
// video output at each frame end, and its presentation.
#include <x86intrin.h>

#include <algorithm>
#include <cstring>

#include "raster/gpu_soft.h"

namespace {

// Picture width and visible width by horizontal mode (x2 - x1 given).
struct horizontal_mode {
    s32 picture_width;
    // Divides the display range by the mode's units per pixel. A range of 2560 gives 256, 320, 512
    // and 640 in the first four modes and 365 in the last, which update_display() then clamps to
    // 364.
    s32 (*visible)(s32 range);
};

constexpr horizontal_mode horizontal_modes[5] = {
    {256, [](s32 r) { return r / 10; }},
    {320, [](s32 r) { return r >> 3; }},
    {512, [](s32 r) { return r / 5; }},
    {640, [](s32 r) { return r >> 2; }},
    {364, [](s32 r) { return r / 7; }},  // the 368 mode
};

// VRAM keeps red in the low five bits. Each channel lands in the top of its byte with the low
// three bits zero, so 0x7fff becomes 0xf8f8f8.
u32 to_bgra32(u16 p) { return u32(p & 0x1f) << 19 | u32((p >> 5) & 0x1f) << 11 | u32((p >> 10) & 0x1f) << 3; }
u16 to_x1r5g5b5(u16 p) { return u16((p & 0x1f) << 10 | (p & 0x3e0) | ((p >> 10) & 0x1f)); }
// Green has five bits for a field of six, so it moves up one and the field's lowest bit stays
// zero.
u16 to_r5g6b5(u16 p) { return u16((p & 0x1f) << 11 | (p & 0x3e0) << 1 | ((p >> 10) & 0x1f)); }

}  // namespace

void gpu_soft::update_display() {
    if (config.show_vram_pressed && config.show_vram_pressed())
        show_vram = !show_vram;
    // Both ways out add the cycles since this point to the counter.
    const u64 start = __rdtsc();

    s32 picture_width, picture_height, width, lines, origin_x, origin_y;
    bool depth24 = false, shown = true;
    if (show_vram) {
        picture_width = width = 1024;
        picture_height = lines = 512;
        origin_x = origin_y = 0;
        // Rows 0 to 512 make the range non-empty, which counts as a change below.
        dirty_first_row = 0;
        dirty_last_row = 512;
    } else {
        const bool interlaced = status & status_480, pal = status & status_pal;
        // With interlace each line of the range stands for two rows: 16 to 256 gives 240 lines,
        // doubled to 480.
        lines = s32(display_range_y2) - s32(display_range_y1);
        if (interlaced)
            lines *= 2;
        picture_height = (pal ? 256 : 240) * (interlaced ? 2 : 1);
        // Bit 16 picks the last entry whatever bits 17 and 18 hold; otherwise those two bits are
        // the index.
        const horizontal_mode& h = horizontal_modes[(status & (1u << 16)) ? 4 : (status >> 17) & 3];
        picture_width = h.picture_width;
        width = h.visible(s32(display_range_x2) - s32(display_range_x1));
        origin_x = s32(display_x);
        origin_y = s32(display_y);
        if (show_draw_area) {
            origin_x = draw_area_x0;
            origin_y = draw_area_y0;
            dirty_first_row = 0;
            dirty_last_row = 512;
        }
        depth24 = status & (1u << 21);
        shown = status & status_display;
    }

    const bool pal = status & status_pal;
    s32 mode_w = pal ? config.pal_width : config.ntsc_width;
    s32 mode_h = pal ? config.pal_height : config.ntsc_height;
    s32 mode_r = pal ? config.pal_refresh : config.ntsc_refresh;
    // A width of -1 asks for the default mode, and the configured height and refresh are then
    // ignored too.
    if (mode_w == -1) {
        mode_w = 640;
        mode_h = 480;
        mode_r = pal ? 100 : 60;
    }
    if (mode_w != mode_width || mode_h != mode_height || mode_r != mode_refresh) {
        mode_width = mode_w, mode_height = mode_h, mode_refresh = mode_r;
        video->video_set_fullscreen_mode(mode_w, mode_h, mode_r);
    }

    const s32 bytes = depth24 ? 4 : 2;
    // The surface is made anew only when its size or depth changes. The on-screen text is shut
    // down before that and set up again after it.
    if (picture_width != surface_width || picture_height != surface_height || bytes != surface_bytes) {
        video->osd_shutdown();
        video->video_init(picture_width, picture_height, 8 * bytes);
        video->osd_init();
        surface_width = picture_width, surface_height = picture_height, surface_bytes = bytes;
    }

    // A range the other way round shows nothing.
    lines = std::clamp(lines, 0, picture_height);
    // The upper limit also keeps convert() from writing past the picture's width in a row.
    width = std::clamp(width, 0, picture_width);
    origin_x &= s32(vram_width) - 1;
    origin_y &= s32(vram_height) - 1;

    // Returns before the dirty rows and last_source are touched, so a change made now is still
    // seen by the next update that presents.
    if (!present_wanted) {
        video->osd_clear();
        if (config.show_cycles)
            *config.show_cycles += __rdtsc() - start;
        return;
    }

    const s64 source = s64(origin_y) * vram_width + origin_x;
    // First above last means that no row is dirty. A moved display start also counts, since it
    // shows other pixels without any drawing.
    const bool changed = dirty_first_row <= dirty_last_row || source != last_source;
    last_source = source;
    bool convert_now = show_vram, skipped = false;
    if (changed) {
        // A changed picture whose drawing was skipped is not presented. Its dirty rows stay marked
        // for a later update.
        if (displayed_frame_skipped) {
            skipped = true;
        } else {
            dirty_first_row = 512;
            dirty_last_row = 0;
            convert_now = true;
        }
    }
    // Without a conversion, present() shows the previous frame again with the frame_rect left from
    // that time.
    if (convert_now) {
        frame_rect[0] = 0;
        frame_rect[1] = 0;
        frame_rect[2] = width;
        frame_rect[3] = lines;
        // Centres the visible part: 300 columns in a 320-wide picture start at 10.
        frame_rect[4] = (picture_width - width) / 2;
        frame_rect[5] = (picture_height - lines) / 2;
        convert(video->video_frame_format(), origin_x, origin_y, width, lines, depth24, shown);
    }
    if (skipped)
        video->osd_clear();
    else
        present();
    if (config.show_cycles)
        *config.show_cycles += __rdtsc() - start;
}

void gpu_soft::convert(int format, s32 origin_x, s32 origin_y, s32 width, s32 lines, bool depth24, bool shown) {
    // Tested before the lock, so this return leaves no frame locked. A blanked display is only
    // zeroed, so its format does not matter.
    if (shown && (format < video_frames::format_bgra32 || format > video_frames::format_r5g6b5))
        return;
    int pitch = 0;
    u8* frame = static_cast<u8*>(video->video_lock_frame(&pitch));
    if (!frame)
        return;
    if (!shown) {
        for (s32 row = 0; row < lines; ++row)
            std::memset(frame + row * pitch, 0, size_t(std::max(pitch, 0)));
        video->video_unlock_frame();
        return;
    }
    // Rows and columns wrap at the edges of VRAM.
    const u8* bytes = reinterpret_cast<const u8*>(vram);
    for (s32 row = 0; row < lines; ++row) {
        const u32 y = u32(origin_y + row) & (vram_height - 1);
        const u16* line = vram + y * vram_width;
        u8* out = frame + row * pitch;
        if (depth24) {
            const u8* src = bytes + y * vram_width * 2;
            // The origin counts 16-bit units, hence the doubling to bytes; each 24-bit pixel then
            // takes three.
            u32 at = u32(origin_x) * 2;
            for (s32 i = 0; i < width; ++i, at += 3) {
                // Each byte wraps by itself because a pixel can straddle the row's end: at 2046,
                // red and green come from bytes 2046 and 2047 and blue from byte 0.
                const u32 r = src[at & 2047], g = src[(at + 1) & 2047], b = src[(at + 2) & 2047];
                switch (format) {
                case video_frames::format_bgra32:
                    out[4 * i] = u8(b), out[4 * i + 1] = u8(g), out[4 * i + 2] = u8(r);
                    break;
                case video_frames::format_x1r5g5b5:
                    reinterpret_cast<u16*>(out)[i] = u16((r >> 3) << 10 | (g >> 3) << 5 | (b >> 3));
                    break;
                default:
                    // Here green comes from eight bits and can fill all six of its field.
                    reinterpret_cast<u16*>(out)[i] = u16((r >> 3) << 11 | (g >> 2) << 5 | (b >> 3));
                    break;
                }
            }
            continue;
        }
        const u32 x = u32(origin_x);
        switch (format) {
        case video_frames::format_bgra32: {
            u32* o = reinterpret_cast<u32*>(out);
            for (s32 i = 0; i < width; ++i)
                o[i] = to_bgra32(line[(x + u32(i)) & (vram_width - 1)]);
            break;
        }
        case video_frames::format_x1r5g5b5: {
            u16* o = reinterpret_cast<u16*>(out);
            // Shows bit 15 of each pixel in place of its colour: white where set, black where
            // clear.
            if (show_mask)
                for (s32 i = 0; i < width; ++i)
                    o[i] = (line[(x + u32(i)) & (vram_width - 1)] & 0x8000) ? 0xffff : 0x0000;
            else
                for (s32 i = 0; i < width; ++i)
                    o[i] = to_x1r5g5b5(line[(x + u32(i)) & (vram_width - 1)]);
            break;
        }
        default: {
            u16* o = reinterpret_cast<u16*>(out);
            for (s32 i = 0; i < width; ++i)
                o[i] = to_r5g6b5(line[(x + u32(i)) & (vram_width - 1)]);
            break;
        }
        }
    }
    video->video_unlock_frame();
}

void gpu_soft::present() {
    if (video->video_begin_scene()) {
        video->video_draw_frame(config.bilinear ? 1 : 0, frame_rect[0], frame_rect[1], frame_rect[2], frame_rect[3],
                                frame_rect[4], frame_rect[5]);
        // Drawn after the frame and before the scene ends, so that the text lies on top of the
        // picture.
        video->osd_draw();
        video->video_end_scene();
        video->video_present();
    } else {
        // When no scene can be started, nothing is presented; the output goes to a window with the
        // cursor visible.
        video->set_windowed(true);
        video->show_cursor(true);
    }
}
