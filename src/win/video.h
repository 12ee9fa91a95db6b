// The video output: one QWindow with its own OpenGL 3.3 core context,
// embedded in the main window's picture area, drawing into a back buffer
// of its own size (640 x 480 in a window, the full-screen mode's size in
// full screen) that present stretches onto the window through the gamma
// ramp. Screens stand for adapters. Main thread only.
#pragma once

#include <cstddef>

#include "platform/types.h"
#include "src/win/video_modes.h"

class QImage;
class QOpenGLContext;
typedef struct __GLsync* GLsync;
class QWidget;
class QWindow;

// --- Life cycle ------------------------------------------------------------
// Stores the frame size, its border inside the texture and the depth. The
// first call creates the window (inside parent; a top-level window when
// parent is null), its context and the frame textures; later calls remake
// the frame textures for the new size. Failures are reported in a message
// box and leave the output without a device: every frame operation fails.
void video_init(QWidget* parent, int width, int height, int border_x, int border_y, int bits_per_pixel);
void video_shutdown();
bool video_is_windowed();
int video_width();   // the back buffer's
int video_height();
void video_set_window_scale(int scale);

// --- Screens and their modes -------------------------------------------------
int video_adapter_count();
// "N: name" with " (Primary)" after the primary screen's name.
void video_adapter_name(int adapter, char* buffer, size_t size);
// adapter -1: the modes every screen offers.
int video_mode_count(int adapter);
display_mode video_get_mode(int index, int adapter);
int video_current_adapter();
float video_desktop_aspect(int adapter);
float video_get_refresh_rate();

// --- Settings --------------------------------------------------------------
void set_windowed(bool windowed);
void video_set_sync(bool sync);
void video_set_fullscreen_interval(int index);
int video_get_fullscreen_interval();
void video_set_fullscreen_mode(int width, int height, int refresh);
void video_set_adapter(int adapter);
void video_check_monitor();
// Asks the GL driver for its software rasteriser at the next context.
void video_use_reference_rasterizer(bool on);
void video_set_brightness(float brightness);
void video_set_contrast(float contrast);
void video_set_gamma(float gamma);

// --- Frames (video_present.cpp) ------------------------------------------------
int video_frame_format();
void* video_lock_frame(int* pitch);
void video_unlock_frame();
bool video_begin_scene();
void video_draw_frame(u32 flags, int source_x, int source_y, int source_width, int source_height,
                      int target_x, int target_y);
void video_end_scene();
bool video_present();
void video_set_aspect(float picture_aspect, float display_aspect);
// Saves the frame most recently locked as bmp, jpg, png or ppm (chosen by
// the extension, any case), without alpha; false, with nothing written,
// for any other extension, without a device, or when writing fails.
bool save_screenshot(const char* path);

// --- Pictures straight from a renderer's VRAM texture (video_present.cpp) -------
// Every device context shares its objects with this one, made once for the
// program's life: a renderer whose context shares with it too can hand the
// output its textures. Null without an application object.
QOpenGLContext* video_share_context();
enum video_vram_mode : int { vram_15bit = 0, vram_24bit = 1, vram_mask = 2, vram_blank = 3 };
// Writes the next frame, as a lock, a fill and an unlock would, from a
// 1024 x 512 RGBA8 VRAM texture (alpha = the mask bit, row 0 = VRAM row 0):
// width x lines pixels from (origin_x, origin_y), wrapping at VRAM's edges,
// as 15-bit pixels, 24-bit ones, the mask bit (white where set) or black.
// The GPU waits on `ready` (when given) before reading. Returns a fence that
// the texture's writer waits on before drawing into it again; null when no
// frame was written (no device, no frame textures).
GLsync video_convert_vram(unsigned texture, GLsync ready, int origin_x, int origin_y, int width, int lines,
                          video_vram_mode mode);
// The same from a picture of 8-bit integer channels (RGBA8UI, row 0 the
// top row): its width x lines pixels from the corner.
GLsync video_convert_picture(unsigned texture, GLsync ready, int width, int lines);

// --- For the main window and for tests ------------------------------------------
QWindow* video_window();       // null before the first video_init
// Called when the host wants the video window painted (exposed, resized).
void video_set_expose_handler(void (*handler)());
QWidget* video_container();    // null without a parent
bool video_has_device();
// The back buffer as drawn so far, and what present puts on the window
// (the back buffer through the gamma ramp), both top row first; null
// images without a device.
QImage video_read_back_buffer();
QImage video_read_output();
// GL textures the output holds now (frame textures, back buffer, ramp,
// font).
int video_live_textures();
// How often and how far apart a failed context is tried again.
void video_set_retry_policy(int attempts, int delay_ms);
// Replaces the creation of the GL context (tests make it fail); null
// restores the real one.
void video_set_context_creator(bool (*create)(QOpenGLContext* context));
