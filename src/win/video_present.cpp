// The frame sequence: staging copies locked by the renderer, uploaded on
// unlock, drawn letterboxed onto the back buffer and presented through the
// gamma ramp; and screenshots of the frame last locked.
#include <QImage>
#include <QOpenGLContext>
#include <QSaveFile>
#include <QWindow>
#include <algorithm>
#include <string>
#include <vector>

#include "platform/log.h"
#include "src/win/gl_program.h"
#include "src/win/osd.h"
#include "src/win/video.h"
#include "src/win/video_device.h"

namespace {

// A full-target quad.
const char* const vram_vertex_shader = R"(#version 330 core
void main() {
    vec2 corner = vec2(float(gl_VertexID & 1), float(gl_VertexID >> 1));
    gl_Position = vec4(corner * 2.0 - 1.0, 0.0, 1.0);
}
)";

// 8-bit channels as a frame pixel of each layout the software renderer's
// conversion writes (1 BGRA32, 2 X1R5G5B5, 3 R5G6B5).
const char* const frame_layout_source = R"(
uniform int frame_layout;
vec4 frame_colour(uvec3 c8) {
    if (frame_layout == 1)
        return vec4(vec3(c8) / 255.0, 0.0);
    else if (frame_layout == 2)
        return vec4(vec3(c8 >> 3) / 31.0, 0.0);
    else
        return vec4(float(c8.r >> 3) / 31.0, float(c8.g >> 2) / 63.0, float(c8.b >> 3) / 31.0, 0.0);
}
)";

// One frame pixel from VRAM words.
const char* const vram_fragment_shader = R"(
uniform sampler2D vram;
uniform ivec2 origin;  // in VRAM
uniform ivec2 corner;  // of the frame in its texture
uniform int mode;      // 0 15-bit, 1 24-bit, 2 mask, 3 black
out vec4 colour;
uint word_at(int x, int y) {
    uvec4 q = uvec4(round(texelFetch(vram, ivec2(x & 1023, y & 511), 0) * vec4(31.0, 31.0, 31.0, 1.0)));
    return q.r | (q.g << 5) | (q.b << 10) | (q.a << 15);
}
uint byte_at(int at, int y) { return (word_at((at & 2047) >> 1, y) >> (uint(at & 1) * 8u)) & 255u; }
void main() {
    ivec2 p = ivec2(gl_FragCoord.xy) - corner;
    int y = origin.y + p.y;
    uvec3 c8;  // 8-bit channels
    if (mode == 3) {
        colour = vec4(0.0);
        return;
    } else if (mode == 1) {
        int at = origin.x * 2 + p.x * 3;
        c8 = uvec3(byte_at(at, y), byte_at(at + 1, y), byte_at(at + 2, y));
    } else {
        uint w = word_at(origin.x + p.x, y);
        if (mode == 2) {
            colour = (w & 0x8000u) != 0u ? vec4(1.0, 1.0, 1.0, 0.0) : vec4(0.0);
            return;
        }
        c8 = uvec3(w & 31u, (w >> 5) & 31u, (w >> 10) & 31u) << 3;
    }
    colour = frame_colour(c8);
}
)";

// One frame pixel from a picture of 8-bit integer channels.
const char* const picture_fragment_shader = R"(
uniform usampler2D picture;
uniform ivec2 corner;
out vec4 colour;
void main() {
    colour = frame_colour(texelFetch(picture, ivec2(gl_FragCoord.xy) - corner, 0).rgb);
}
)";

// Draws one of the conversion programs over the next frame texture's
// picture area (the program's own uniforms set by uniforms()); the fence
// the writer of `texture` waits on, or null without frame textures.
template <class F>
GLsync convert_frame(GLuint program, unsigned texture, GLsync ready, int width, int lines, F uniforms) {
    video_state& s = video();
    if (!s.context || !s.frame_textures_exist || !program ||
        !QOpenGLContext::areSharing(s.context, video_share_context()) || !video_make_current())
        return nullptr;
    const frame_geometry& f = s.frame;
    width = std::clamp(width, 0, f.width);
    lines = std::clamp(lines, 0, f.height);
    s.current = (s.current + 1) % 4;
    s.staging_stale[static_cast<size_t>(s.current)] = true;
    QOpenGLExtraFunctions* gl = s.gl;
    if (ready)
        gl->glWaitSync(ready, 0, GL_TIMEOUT_IGNORED);
    gl->glBindFramebuffer(GL_FRAMEBUFFER, s.frame_fbo);
    gl->glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D,
                               s.frame_textures[static_cast<size_t>(s.current)], 0);
    if (width > 0 && lines > 0) {
        gl->glViewport(f.border_x, f.border_y, width, lines);
        gl->glDisable(GL_BLEND);
        gl->glUseProgram(program);
        gl->glActiveTexture(GL_TEXTURE0);
        gl->glBindTexture(GL_TEXTURE_2D, texture);
        gl->glUniform2i(gl->glGetUniformLocation(program, "corner"), f.border_x, f.border_y);
        gl->glUniform1i(gl->glGetUniformLocation(program, "frame_layout"), frame_layout_of(s.frame_format));
        uniforms(gl);
        gl->glBindVertexArray(s.empty_vao);
        gl->glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        gl->glBindVertexArray(0);
        gl->glBindTexture(GL_TEXTURE_2D, 0);
    }
    gl->glBindFramebuffer(GL_FRAMEBUFFER, s.back_buffer);
    GLsync done = gl->glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    gl->glFlush();
    return done;
}

// Draws the back buffer through the ramp onto the bound framebuffer.
void draw_output(int width, int height) {
    video_state& s = video();
    QOpenGLExtraFunctions* gl = s.gl;
    gl->glViewport(0, 0, width, height);
    gl->glDisable(GL_BLEND);
    gl->glUseProgram(s.output_program);
    gl->glActiveTexture(GL_TEXTURE0);
    gl->glBindTexture(GL_TEXTURE_2D, s.back_texture);
    gl->glActiveTexture(GL_TEXTURE1);
    gl->glBindTexture(GL_TEXTURE_2D, s.ramp_texture);
    gl->glUniform1i(gl->glGetUniformLocation(s.output_program, "picture"), 0);
    gl->glUniform1i(gl->glGetUniformLocation(s.output_program, "ramp"), 1);
    gl->glBindVertexArray(s.empty_vao);
    gl->glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    gl->glBindVertexArray(0);
    gl->glActiveTexture(GL_TEXTURE0);
}

// Reads the bound framebuffer's colour, top row first.
QImage read_pixels(int width, int height) {
    QImage image(width, height, QImage::Format_RGBA8888);
    video().gl->glPixelStorei(GL_PACK_ALIGNMENT, 4);
    video().gl->glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, image.bits());
    return image.mirrored(false, true);
}


}  // namespace

GLuint video_compile_vram_program(QOpenGLExtraFunctions* gl, bool picture) {
    std::string error;
    const std::string fragment = std::string("#version 330 core\n") + frame_layout_source +
                                 (picture ? picture_fragment_shader : vram_fragment_shader);
    GLuint program = compile_gl_program(gl, vram_vertex_shader, fragment.c_str(), &error);
    if (!program)
        log_printf_now(log_misc, "video: %s\n", error.c_str());
    return program;
}

GLsync video_convert_vram(unsigned texture, GLsync ready, int origin_x, int origin_y, int width, int lines,
                          video_vram_mode mode) {
    const GLuint p = video().vram_program;
    return convert_frame(p, texture, ready, width, lines, [&](QOpenGLExtraFunctions* gl) {
        gl->glUniform1i(gl->glGetUniformLocation(p, "vram"), 0);
        gl->glUniform2i(gl->glGetUniformLocation(p, "origin"), origin_x, origin_y);
        gl->glUniform1i(gl->glGetUniformLocation(p, "mode"), mode);
    });
}

GLsync video_convert_picture(unsigned texture, GLsync ready, int width, int lines) {
    const GLuint p = video().picture_program;
    return convert_frame(p, texture, ready, width, lines, [&](QOpenGLExtraFunctions* gl) {
        gl->glUniform1i(gl->glGetUniformLocation(p, "picture"), 0);
    });
}

int video_frame_format() {
    video_state& s = video();
    return s.context && s.frame_textures_exist ? frame_layout_of(s.frame_format) : 0;
}

void* video_lock_frame(int* pitch) {
    video_state& s = video();
    if (!s.context || !s.frame_textures_exist)
        return nullptr;
    s.current = (s.current + 1) % 4;
    std::vector<u8>& pixels = s.staging[static_cast<size_t>(s.current)];
    const frame_geometry& f = s.frame;
    size_t row = static_cast<size_t>(f.texture_width) * s.frame_bytes_per_pixel;
    if (pixels.size() < row * static_cast<size_t>(f.texture_height))
        return nullptr;
    s.locked = true;
    if (pitch)
        *pitch = static_cast<int>(row);
    return pixels.data() + static_cast<size_t>(f.border_y) * row +
           static_cast<size_t>(f.border_x) * s.frame_bytes_per_pixel;
}

void video_unlock_frame() {
    video_state& s = video();
    if (!s.locked)
        return;
    s.locked = false;
    if (video_make_current())
        video_upload_staging(s.current);
}

bool video_begin_scene() {
    video_state& s = video();
    if (!s.context)
        return false;
    if (!s.context->isValid() || !video_make_current())
        return false;
    s.gl->glBindFramebuffer(GL_FRAMEBUFFER, s.back_buffer);
    s.gl->glViewport(0, 0, s.back_width, s.back_height);
    return true;
}

void video_draw_frame(u32 flags, int source_x, int source_y, int source_width, int source_height, int target_x,
                      int target_y) {
    video_state& s = video();
    if (!video_make_current() || !s.frame_textures_exist)
        return;
    frame_source source{source_x, source_y, source_width, source_height, target_x, target_y};
    present_quad q = compute_present_quad(s.frame, source, s.back_width, s.back_height, s.picture_aspect,
                                          s.display_aspect);
    s.drawn = true;
    s.last_flags = flags;
    s.last_source = source;

    QOpenGLExtraFunctions* gl = s.gl;
    gl->glBindFramebuffer(GL_FRAMEBUFFER, s.back_buffer);
    gl->glViewport(0, 0, s.back_width, s.back_height);
    gl->glClearColor(0, 0, 0, 1);
    gl->glClear(GL_COLOR_BUFFER_BIT);
    gl->glDisable(GL_BLEND);

    GLuint texture = s.frame_textures[static_cast<size_t>(s.current)];
    video_use_quad_program(texture, false, s.back_width, s.back_height);
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, (flags & 1) ? GL_LINEAR : GL_NEAREST);
    const float vertices[16] = {
        q.x_left, q.y_top, q.u_left, q.v_top,  q.x_right, q.y_top,    q.u_right, q.v_top,
        q.x_left, q.y_bottom, q.u_left, q.v_bottom, q.x_right, q.y_bottom, q.u_right, q.v_bottom,
    };
    gl->glBindVertexArray(s.quad_vao);
    gl->glBindBuffer(GL_ARRAY_BUFFER, s.quad_vbo);
    gl->glBufferData(GL_ARRAY_BUFFER, sizeof vertices, vertices, GL_STREAM_DRAW);
    gl->glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    gl->glBindVertexArray(0);
}

void video_end_scene() {
    if (video_make_current())
        video().gl->glFlush();
}

bool video_present() {
    video_state& s = video();
    if (!video_make_current())
        return false;
    s.gl->glBindFramebuffer(GL_FRAMEBUFFER, s.context->defaultFramebufferObject());
    qreal ratio = s.window->devicePixelRatio();
    int width = static_cast<int>(s.window->width() * ratio);
    int height = static_cast<int>(s.window->height() * ratio);
    s.gl->glClearColor(0, 0, 0, 1);
    s.gl->glClear(GL_COLOR_BUFFER_BIT);
    draw_output(std::max(1, width), std::max(1, height));
    if (s.window->isExposed())
        s.context->swapBuffers(s.window);
    else
        s.gl->glFlush();
    return true;
}

void video_set_aspect(float picture_aspect, float display_aspect) {
    video().picture_aspect = picture_aspect;
    video().display_aspect = display_aspect;
}

bool save_screenshot(const char* path) {
    video_state& s = video();
    screenshot_format format;
    if (!path || !screenshot_format_of(path, &format))
        return false;
    if (!s.context || !s.frame_textures_exist)
        return false;
    if (s.staging_stale[static_cast<size_t>(s.current)] && video_make_current())
        video_read_back_staging(s.current);
    const frame_geometry& f = s.frame;
    const std::vector<u8>& pixels = s.staging[static_cast<size_t>(s.current)];
    size_t row = static_cast<size_t>(f.texture_width) * s.frame_bytes_per_pixel;
    if (f.width <= 0 || f.height <= 0 || pixels.size() < row * static_cast<size_t>(f.texture_height))
        return false;
    QImage::Format layout = QImage::Format_RGB32;  // the alpha byte is ignored
    switch (frame_layout_of(s.frame_format)) {
    case 2:
        layout = QImage::Format_RGB555;
        break;
    case 3:
        layout = QImage::Format_RGB16;
        break;
    default:
        break;
    }
    const u8* first = pixels.data() + static_cast<size_t>(f.border_y) * row +
                      static_cast<size_t>(f.border_x) * s.frame_bytes_per_pixel;
    QImage view(first, f.width, f.height, static_cast<qsizetype>(row), layout);
    QImage picture = view.convertToFormat(QImage::Format_RGB888);
    QSaveFile file(QString::fromLocal8Bit(path));
    if (!file.open(QIODevice::WriteOnly))
        return false;
    if (!picture.save(&file, screenshot_format_name(format))) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}


QImage video_read_back_buffer() {
    video_state& s = video();
    if (!video_make_current())
        return {};
    s.gl->glBindFramebuffer(GL_FRAMEBUFFER, s.back_buffer);
    return read_pixels(s.back_width, s.back_height);
}

QImage video_read_output() {
    video_state& s = video();
    if (!video_make_current())
        return {};
    QOpenGLExtraFunctions* gl = s.gl;
    GLuint target = 0, framebuffer = 0;
    gl->glGenTextures(1, &target);
    gl->glBindTexture(GL_TEXTURE_2D, target);
    gl->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, s.back_width, s.back_height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                     nullptr);
    gl->glGenFramebuffers(1, &framebuffer);
    gl->glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    gl->glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
    draw_output(s.back_width, s.back_height);
    QImage image = read_pixels(s.back_width, s.back_height);
    gl->glBindFramebuffer(GL_FRAMEBUFFER, s.back_buffer);
    gl->glDeleteFramebuffers(1, &framebuffer);
    gl->glDeleteTextures(1, &target);
    return image;
}
