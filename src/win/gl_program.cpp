#include "src/win/gl_program.h"

GLuint compile_gl_program(QOpenGLExtraFunctions* gl, const char* vertex, const char* fragment,
                          std::string* error) {
    auto stage = [&](GLenum type, const char* source) -> GLuint {
        GLuint s = gl->glCreateShader(type);
        gl->glShaderSource(s, 1, &source, nullptr);
        gl->glCompileShader(s);
        GLint ok = 0;
        gl->glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
        if (!ok) {
            char log[1024] = {};
            gl->glGetShaderInfoLog(s, sizeof log - 1, nullptr, log);
            if (error)
                *error = std::string("shader: ") + log;
            gl->glDeleteShader(s);
            return 0;
        }
        return s;
    };
    GLuint vs = stage(GL_VERTEX_SHADER, vertex);
    GLuint fs = vs ? stage(GL_FRAGMENT_SHADER, fragment) : 0;
    if (!fs) {
        if (vs)
            gl->glDeleteShader(vs);
        return 0;
    }
    GLuint p = gl->glCreateProgram();
    gl->glAttachShader(p, vs);
    gl->glAttachShader(p, fs);
    gl->glLinkProgram(p);
    gl->glDeleteShader(vs);
    gl->glDeleteShader(fs);
    GLint ok = 0;
    gl->glGetProgramiv(p, GL_LINK_STATUS, &ok);
    if (!ok) {
        char log[1024] = {};
        gl->glGetProgramInfoLog(p, sizeof log - 1, nullptr, log);
        if (error)
            *error = std::string("program: ") + log;
        gl->glDeleteProgram(p);
        return 0;
    }
    return p;
}
