/*
 * Connects a gpu_soft to whatever front end get_frontend() returns. use_soft_gpu_headless()
 * installs the factory, the factory builds a renderer around one shared forwarding object, and the
 * renderer's video calls pass through that object to the front end. The forwarder keeps no state
 * and looks the front end up again on each call.
 */
#include "raster/headless_gpu.h"

#include "raster/gpu_soft.h"
#include "src/frame.h"
#include "src/frontend.h"
#include "src/headless_frontend.h"
#include "src/settings.h"

namespace {
// create_soft_gpu() hands out this object's address, so it needs static storage to stay valid
// after that call returns.
frontend_video_frames frontend_video;
}  // namespace

void frontend_video_frames::video_set_fullscreen_mode(int width, int height, int refresh) {
    get_frontend().video_set_fullscreen_mode(width, height, refresh);
}
void frontend_video_frames::video_init(int width, int height, int bits) {
    // The front end takes two sizes; both get the picture size, so 320 by 240 goes out as 320,
    // 240, 320, 240.
    get_frontend().video_init(width, height, width, height, bits);
}
int frontend_video_frames::video_frame_format() { return get_frontend().video_frame_format(); }
void* frontend_video_frames::video_lock_frame(int* pitch) { return get_frontend().video_lock_frame(pitch); }
void frontend_video_frames::video_unlock_frame() { get_frontend().video_unlock_frame(); }
bool frontend_video_frames::video_begin_scene() { return get_frontend().video_begin_scene(); }
void frontend_video_frames::video_draw_frame(u32 flags, int source_x, int source_y, int source_width,
                                             int source_height, int target_x, int target_y) {
    get_frontend().video_draw_frame(flags, source_x, source_y, source_width, source_height, target_x, target_y);
}
void frontend_video_frames::video_end_scene() { get_frontend().video_end_scene(); }
bool frontend_video_frames::video_present() { return get_frontend().video_present(); }
void frontend_video_frames::set_windowed(bool windowed) { get_frontend().set_windowed(windowed); }
void frontend_video_frames::show_cursor(bool show) { get_frontend().show_cursor(show); }
void frontend_video_frames::osd_init() { get_frontend().osd_init(); }
void frontend_video_frames::osd_shutdown() { get_frontend().osd_shutdown(); }
void frontend_video_frames::osd_text(int x, int y, const char* text) { get_frontend().osd_text(x, y, text); }

gpu_soft_config soft_gpu_config_from_settings() {
    gpu_soft_config config;
    config.ntsc_width = settings.ntsc_width;
    config.ntsc_height = settings.ntsc_height;
    config.ntsc_refresh = settings.ntsc_refresh;
    config.pal_width = settings.pal_width;
    config.pal_height = settings.pal_height;
    config.pal_refresh = settings.pal_refresh;
    config.bilinear = settings.bilinear;
    // The key is looked up at each call, so a changed hotkey works without building a new
    // renderer, while the sizes above are copied once.
    config.show_vram_pressed = [] { return get_frontend().keyboard_key_pressed(settings.hotkeys[hotkey_show_vram]); };
    config.show_cycles = &show_cycles;
    return config;
}

gpu* create_soft_gpu() { return new gpu_soft(&frontend_video, soft_gpu_config_from_settings()); }

// Only stores the function; a renderer is built when the factory is called.
void use_soft_gpu_headless() { headless_gpu_factory = create_soft_gpu; }
