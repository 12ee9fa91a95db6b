// The video frame sequence: how the software renderer hands a finished
// picture to the screen, and the on-screen text drawn over it.
//
// One frame, in this order:
//   video_frame_format                      which pixels to write
//   video_lock_frame, fill rows, video_unlock_frame
//   video_begin_scene; only when it answers true:
//     video_draw_frame, osd_draw, video_end_scene, video_present
// and osd_clear in place of the presentation for a frame that is not shown.
// A change of picture size or depth is osd_shutdown, video_init, osd_init.
//
// The front end's OpenGL output implements this; tests use an in-memory
// sink; video_frames_null (headless runs) drops every frame.
#pragma once

#include "platform/types.h"

class video_frames {
public:
    virtual ~video_frames() = default;

    // Frame formats.
    enum : int { format_none = 0, format_bgra32 = 1, format_x1r5g5b5 = 2, format_r5g6b5 = 3 };

    virtual void video_set_fullscreen_mode(int width, int height, int refresh) = 0;
    // (Re)creates the frame surfaces for a picture of width x height at
    // bits per pixel (16 or 32).
    virtual void video_init(int width, int height, int bits) = 0;
    virtual int video_frame_format() = 0;
    // The first pixel of the frame and its row pitch in bytes; null when
    // the frame cannot be written now.
    virtual void* video_lock_frame(int* pitch) = 0;
    virtual void video_unlock_frame() = 0;
    virtual bool video_begin_scene() = 0;
    // flags bit 0: bilinear magnification. source_x = -1: the whole frame.
    virtual void video_draw_frame(u32 flags, int source_x, int source_y, int source_width,
                                  int source_height, int target_x, int target_y) = 0;
    virtual void video_end_scene() = 0;
    virtual bool video_present() = 0;
    // A failed begin: back to a window, with the cursor.
    virtual void set_windowed(bool windowed) = 0;
    virtual void show_cursor(bool show) = 0;

    // On-screen text: queued lines are drawn (and dropped) by osd_draw,
    // or dropped by osd_clear.
    virtual void osd_init() = 0;
    virtual void osd_shutdown() = 0;
    virtual void osd_text(int x, int y, const char* text) = 0;
    virtual void osd_draw() = 0;
    virtual void osd_clear() = 0;

    // Formats one line (printf rules, cut at 1023 characters) for osd_text.
    void osd_printf(int x, int y, const char* format, ...) __attribute__((format(printf, 4, 5)));
};

// Drops every frame and every text: no frame format, no lock, scenes that
// begin and present without drawing.
class video_frames_null final : public video_frames {
public:
    void video_set_fullscreen_mode(int, int, int) override {}
    void video_init(int, int, int) override {}
    int video_frame_format() override { return format_none; }
    void* video_lock_frame(int*) override { return nullptr; }
    void video_unlock_frame() override {}
    bool video_begin_scene() override { return true; }
    void video_draw_frame(u32, int, int, int, int, int, int) override {}
    void video_end_scene() override {}
    bool video_present() override { return true; }
    void set_windowed(bool) override {}
    void show_cursor(bool) override {}
    void osd_init() override {}
    void osd_shutdown() override {}
    void osd_text(int, int, const char*) override {}
    void osd_draw() override {}
    void osd_clear() override {}
};
