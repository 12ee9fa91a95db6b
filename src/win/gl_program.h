// Building a GLSL program from its vertex and fragment sources, shared by
// the video output and the hardware renderers, and the off-screen GL 3.3
// core context the renderers draw on.
#pragma once

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>
#include <string>

// The linked program, or 0 with the compiler's or linker's message in
// *error (when given); the shader objects are deleted either way.
GLuint compile_gl_program(QOpenGLExtraFunctions* gl, const char* vertex, const char* fragment,
                          std::string* error = nullptr);

// Makes an off-screen surface and a GL 3.3 core context on it (sharing
// objects with share when given), current; false with the reason in
// *error (when given). The caller owns and deletes both, also after a
// failure.
bool create_gl_context(QOffscreenSurface** surface, QOpenGLContext** context, std::string* error = nullptr,
                       QOpenGLContext* share = nullptr);

// A new one-level texture of w x h sampled at the nearest texel, bound to
// the active unit.
GLuint make_gl_texture(QOpenGLExtraFunctions* gl, GLint format, GLenum data_format, GLenum type, GLsizei w,
                       GLsizei h);
