// The video frame sequence of the software renderer, on the OpenGL output
// and its on-screen text.
#pragma once

#include "raster/video_frames.h"

class QWidget;

class video_frames_gl final : public video_frames {
public:
    // The window of the first video_init goes inside parent (the main
    // window's picture area); null makes a top-level window.
    explicit video_frames_gl(QWidget* parent = nullptr) : parent_(parent) {}

    void video_set_fullscreen_mode(int width, int height, int refresh) override;
    void video_init(int width, int height, int bits) override;
    int video_frame_format() override;
    void* video_lock_frame(int* pitch) override;
    void video_unlock_frame() override;
    bool video_begin_scene() override;
    void video_draw_frame(u32 flags, int source_x, int source_y, int source_width, int source_height,
                          int target_x, int target_y) override;
    void video_end_scene() override;
    bool video_present() override;
    void set_windowed(bool windowed) override;
    void show_cursor(bool show) override;
    void osd_init() override;
    void osd_shutdown() override;
    void osd_text(int x, int y, const char* text) override;
    void osd_draw() override;
    void osd_clear() override;

private:
    QWidget* parent_;
};
