/*
 * Adapts the renderer's frame interface to the global video and on-screen text functions, passing
 * calls straight through, so apart from the parent widget the state they act on lives behind those
 * functions, not in the object.
 */
#include "src/win/video_frames_gl.h"

#include <QCursor>
#include <QWindow>

#include "src/win/osd.h"
#include "src/win/video.h"

void video_frames_gl::video_set_fullscreen_mode(int width, int height, int refresh) {
    ::video_set_fullscreen_mode(width, height, refresh);
}
// The leading :: is what reaches the global function; without it the member's own name would be
// found first. Both borders are passed as 0, so the picture starts at the texture's corner.
void video_frames_gl::video_init(int width, int height, int bits) {
    ::video_init(parent_, width, height, 0, 0, bits);
}
int video_frames_gl::video_frame_format() { return ::video_frame_format(); }
void* video_frames_gl::video_lock_frame(int* pitch) { return ::video_lock_frame(pitch); }
void video_frames_gl::video_unlock_frame() { ::video_unlock_frame(); }
bool video_frames_gl::video_begin_scene() { return ::video_begin_scene(); }
void video_frames_gl::video_draw_frame(u32 flags, int source_x, int source_y, int source_width,
                                       int source_height, int target_x, int target_y) {
    ::video_draw_frame(flags, source_x, source_y, source_width, source_height, target_x, target_y);
}
void video_frames_gl::video_end_scene() { ::video_end_scene(); }
bool video_frames_gl::video_present() { return ::video_present(); }
void video_frames_gl::set_windowed(bool windowed) { ::set_windowed(windowed); }

// Does nothing while no window exists, and the request isn't remembered for a window made later.
void video_frames_gl::show_cursor(bool show) {
    if (QWindow* window = video_window()) {
        if (show)
            window->unsetCursor();
        else
            window->setCursor(Qt::BlankCursor);
    }
}

void video_frames_gl::osd_init() { ::osd_init(); }
void video_frames_gl::osd_shutdown() { ::osd_shutdown(); }
// The queue takes the text first, then the position.
void video_frames_gl::osd_text(int x, int y, const char* text) { osd_queue_text(text, x, y); }
void video_frames_gl::osd_draw() { ::osd_draw(); }
void video_frames_gl::osd_clear() { ::osd_clear(); }
