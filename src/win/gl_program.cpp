/*
 * Compiles and links GLSL programs, creates an off-screen OpenGL 3.3 core context, and makes
 * textures for callers that draw with them. create_gl_context comes first, since the other two
 * work on the context that is current. Failures come back as 0 or false with a message for the
 * caller.
 */
#include "src/win/gl_program.h"

#include <QGuiApplication>

GLuint compile_gl_program(QOpenGLExtraFunctions* gl, const char* vertex, const char* fragment,
                          std::string* error) {
    // Returns 0 on failure after deleting the shader. The log buffer is zeroed and one byte is
    // held back, so the message ends in a NUL whatever the driver writes.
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
    // The fragment stage is skipped when the vertex stage failed, which keeps the first error
    // message from being overwritten.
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
    // An attached shader is only marked for deletion here; GL frees it when the program itself is
    // deleted.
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

bool create_gl_context(QOffscreenSurface** surface, QOpenGLContext** context, std::string* error,
                       QOpenGLContext* share) {
    auto fail = [&](const char* why) {
        if (error)
            *error = why;
        return false;
    };
    if (!QGuiApplication::instance())
        return fail("no application object");
    QSurfaceFormat format;
    format.setVersion(3, 3);
    format.setProfile(QSurfaceFormat::CoreProfile);
    format.setRenderableType(QSurfaceFormat::OpenGL);
    *surface = new QOffscreenSurface;
    (*surface)->setFormat(format);
    (*surface)->create();
    *context = new QOpenGLContext;
    (*context)->setFormat(format);
    (*context)->setShareContext(share);
    if (!(*surface)->isValid() || !(*context)->create() || !(*context)->makeCurrent(*surface))
        return fail("no OpenGL context");
    // The format requested is only a wish: Qt may create a context with a lower version or of the
    // ES kind, so the one obtained is checked.
    if ((*context)->isOpenGLES() || (*context)->format().version() < qMakePair(3, 3))
        return fail("OpenGL 3.3 core is not available");
    return true;
}

GLuint make_gl_texture(QOpenGLExtraFunctions* gl, GLint format, GLenum data_format, GLenum type, GLsizei w,
                       GLsizei h) {
    GLuint t = 0;
    gl->glGenTextures(1, &t);
    gl->glBindTexture(GL_TEXTURE_2D, t);
    gl->glTexImage2D(GL_TEXTURE_2D, 0, format, w, h, 0, data_format, type, nullptr);
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    // With a single level declared, the texture is complete without mipmaps. Nearest filtering is
    // also required for integer formats, which cannot be filtered linearly.
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    return t;
}
