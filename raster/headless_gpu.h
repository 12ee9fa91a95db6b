// The software renderer as the GPU of a machine: its frames and on-screen
// text go to the registered front end's video output (the headless one
// drops them), and its settings come from the Graphics section.
#pragma once

#include "raster/gpu_soft.h"
#include "raster/video_frames.h"

class gpu;

// The video frame sequence forwarded to get_frontend(). The front end
// draws its own on-screen lines when it presents, so osd_draw and
// osd_clear have nothing to do here.
class frontend_video_frames final : public video_frames {
public:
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
    void osd_draw() override {}
    void osd_clear() override {}
};

// A new gpu_soft on the front end's video output (owned by the caller).
gpu* create_soft_gpu();
// The software renderer's configuration from the Graphics settings and
// the ShowVram hotkey, for every front end that builds one.
gpu_soft_config soft_gpu_config_from_settings();
// Makes create_soft_gpu the headless layer's GPU (headless_gpu_factory).
void use_soft_gpu_headless();
