// Building a GLSL program from its vertex and fragment sources, shared by
// the video output and the hardware renderer.
#pragma once

#include <QOpenGLExtraFunctions>
#include <string>

// The linked program, or 0 with the compiler's or linker's message in
// *error (when given); the shader objects are deleted either way.
GLuint compile_gl_program(QOpenGLExtraFunctions* gl, const char* vertex, const char* fragment,
                          std::string* error = nullptr);
