// Inside the video output: the state shared by the device code (video.cpp),
// the frame sequence (video_present.cpp) and the on-screen text (osd.cpp).
#pragma once

#include <QOpenGLExtraFunctions>
#include <QPointer>
#include <QWidget>
#include <QWindow>
#include <array>
#include <vector>

#include "src/win/video_geometry.h"
#include "src/win/video_modes.h"

class QOpenGLContext;

struct video_params {
    int back_width = 640, back_height = 480;
    bool windowed = false;
    u32 interval = 1;
    friend bool operator==(const video_params&, const video_params&) = default;
};

struct video_state {
    // Screens, read at the first video_init.
    std::vector<std::vector<display_mode>> mode_lists;  // [0] common, [a + 1] screen a
    std::vector<display_mode> desktop_modes;

    // The window dies with its container, the container with the main
    // window: both are watched.
    QPointer<QWindow> window;
    QPointer<QWidget> container;
    QPointer<QWidget> parent;
    QOpenGLContext* context = nullptr;  // the device; null without one
    QOpenGLExtraFunctions* gl = nullptr;

    bool windowed = false;
    int back_width = 320, back_height = 240;
    int window_scale = 1;
    int fullscreen_width = 640, fullscreen_height = 480, fullscreen_refresh = 0;
    int fullscreen_adapter = -1;
    int current_adapter = 0;
    bool sync = true;
    u32 fullscreen_interval = 1;
    bool reference_rasterizer = false;
    video_params params, applied;
    bool applied_valid = false;

    // Frame textures and their staging copies (which outlive the textures).
    frame_geometry frame;
    u32 frame_bytes_per_pixel = 4;
    u32 frame_format = format_a8r8g8b8;
    std::array<GLuint, 4> frame_textures{};
    bool frame_textures_exist = false;
    std::array<std::vector<u8>, 4> staging;
    // Frames written on the GPU (video_convert_vram): newer than staging.
    std::array<bool, 4> staging_stale{};
    int current = 0;
    bool locked = false;

    // Device objects.
    GLuint back_buffer = 0, back_texture = 0;
    GLuint ramp_texture = 0;
    GLuint quad_program = 0, output_program = 0;
    GLuint quad_vao = 0, quad_vbo = 0;
    GLuint empty_vao = 0;
    GLuint vram_program = 0, frame_fbo = 0;  // VRAM texture to frame
    GLuint picture_program = 0;              // integer picture to frame

    float gamma = 1.0f, brightness = 0.0f, contrast = 0.0f;
    float picture_aspect = 4.0f / 3.0f, display_aspect = 4.0f / 3.0f;

    // The last draw, repeated to put the picture back after a reset.
    bool drawn = false;
    u32 last_flags = 0;
    frame_source last_source;
};

video_state& video();
// Makes the context current on the window; false without a device.
bool video_make_current();
GLuint video_make_texture();
void video_free_texture(GLuint* texture);
// Draws a textured quad list with the quad program onto the bound target.
void video_use_quad_program(GLuint texture, bool alpha_test, int target_width, int target_height);
// Uploads the frame's rectangle of a staging copy to its texture.
void video_upload_staging(int index);
// Reads a frame written on the GPU back into its staging copy.
void video_read_back_staging(int index);
// The program that converts a VRAM texture (or with picture, a picture of
// integer channels) into a frame.
GLuint video_compile_vram_program(QOpenGLExtraFunctions* gl, bool picture = false);
