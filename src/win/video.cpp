// The video output's device: window, context, back buffer, gamma ramp and
// frame textures, the screens and their modes, and the settings that remake
// the device.
#include "src/win/video.h"

#include <QGuiApplication>
#include <QImage>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QScreen>
#include <QSurfaceFormat>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "platform/log.h"
#include "src/win/frontend_services.h"
#include "src/win/gl_program.h"
#include "src/win/osd.h"
#include "src/win/video_device.h"

namespace {

// The one device's whole state, handed out by reference through video(). A null context means
// there is no device; settings are still stored then and used when one is made.
video_state state;
// Textures made by video_make_texture and not yet freed. A path that zeroes a texture name without
// video_free_texture must lower this itself, as release_device does.
int live_textures = 0;
// Three attempts with a pause between them, so a failing create_device blocks its caller for about
// two seconds of waiting.
int retry_attempts = 3;
int retry_delay_ms = 1000;
bool (*context_creator)(QOpenGLContext*) = nullptr;

// Positions are target pixels with the origin at the top left, so y is flipped for GL. On a 640 by
// 480 target (0, 0) becomes (-1, 1), (320, 240) becomes (0, 0) and (640, 480) becomes (1, -1).
const char* const quad_vertex_shader = R"(#version 330 core
layout(location = 0) in vec2 position;
layout(location = 1) in vec2 texcoord;
uniform vec2 target_size;
out vec2 uv;
void main() {
    uv = texcoord;
    gl_Position = vec4(position.x / target_size.x * 2.0 - 1.0, 1.0 - position.y / target_size.y * 2.0, 0.0, 1.0);
}
)";

// With alpha_test set, texels of zero alpha are dropped and leave the target as it was; other
// texels are written whole, since the shader itself does no blending.
const char* const quad_fragment_shader = R"(#version 330 core
in vec2 uv;
uniform sampler2D picture;
uniform int alpha_test;
out vec4 colour;
void main() {
    vec4 c = texture(picture, uv);
    if (alpha_test != 0 && c.a <= 0.0)
        discard;
    colour = c;
}
)";

// The back buffer stretched over the whole target, each channel looked up
// in the 256-entry ramp.
const char* const output_vertex_shader = R"(#version 330 core
out vec2 uv;
void main() {
    vec2 corner = vec2(float(gl_VertexID & 1), float(gl_VertexID >> 1));
    uv = corner;
    gl_Position = vec4(corner * 2.0 - 1.0, 0.0, 1.0);
}
)";

// The lookup aims at the centre of a ramp texel: channel value 0 reads at 0.5/256, the first
// entry, and 1 reads at 255.5/256, the last. Without the half texel, values would fall on the
// edges between entries.
const char* const output_fragment_shader = R"(#version 330 core
in vec2 uv;
uniform sampler2D picture;
uniform sampler2D ramp;
out vec4 colour;
float lookup(float c) {
    return texture(ramp, vec2((c * 255.0 + 0.5) / 256.0, 0.5)).r;
}
void main() {
    vec3 c = texture(picture, uv).rgb;
    colour = vec4(lookup(c.r), lookup(c.g), lookup(c.b), 1.0);
}
)";

void (*expose_handler)() = nullptr;

// The host asks for the picture again after an expose or a resize; while
// frames run the next frame paints it anyway, so the handler decides.
class output_window : public QWindow {
public:
    output_window() { setSurfaceType(QWindow::OpenGLSurface); }

protected:
    void exposeEvent(QExposeEvent* e) override {
        QWindow::exposeEvent(e);
        // Qt also sends this event when the window becomes hidden, and there is nothing to paint
        // then.
        if (isExposed() && expose_handler)
            expose_handler();
    }
};

GLuint compile_program(QOpenGLExtraFunctions* gl, const char* vertex, const char* fragment) {
    std::string error;
    GLuint program = compile_gl_program(gl, vertex, fragment, &error);
    // An error with the "shader: " prefix is logged without those 8 characters. Whatever the
    // failure, the caller gets 0, which create_device_once checks after all its objects are made.
    if (!program && error.rfind("shader: ", 0) == 0)
        log_printf_now(log_misc, "video: shader does not compile: %s\n", error.c_str() + 8);
    return program;
}

// Shared by the window, its context and the share context, so that they stay compatible. The swap
// interval comes from state.params, so fill_params has to run before this when a setting has
// changed.
QSurfaceFormat surface_format() {
    QSurfaceFormat format;
    format.setRenderableType(QSurfaceFormat::OpenGL);
    format.setVersion(3, 3);
    format.setProfile(QSurfaceFormat::CoreProfile);
    format.setDepthBufferSize(0);
    format.setStencilBufferSize(0);
    format.setSwapBehavior(QSurfaceFormat::DoubleBuffer);
    format.setSwapInterval(swap_interval_of(state.params.interval));
    return format;
}

QList<QScreen*> screens() { return QGuiApplication::screens(); }

void read_screens() {
    state.mode_lists.clear();
    state.desktop_modes.clear();
    std::vector<std::vector<display_mode>> per_screen;
    for (QScreen* screen : screens()) {
        // Qt gives the size in scaled units; multiplying by the pixel ratio gives real pixels, so
        // 1280 by 720 at a ratio of 1.5 counts as 1920 by 1080. The refresh rate is rounded, 59.94
        // becoming 60.
        QSize size = screen->size() * screen->devicePixelRatio();
        u32 refresh = static_cast<u32>(screen->refreshRate() + 0.5);
        state.desktop_modes.push_back({static_cast<u32>(size.width()), static_cast<u32>(size.height()),
                                       static_cast<u32>(screen->depth()), refresh});
        per_screen.push_back(screen_mode_list(static_cast<u32>(size.width()),
                                              static_cast<u32>(size.height()), refresh));
    }
    // List 0 holds the modes common to the screens and list n + 1 those of screen n, so adapter -1
    // selects the common list. This must come before the loop below, which moves the lists away.
    state.mode_lists.push_back(common_mode_list(per_screen));
    for (auto& list : per_screen)
        state.mode_lists.push_back(std::move(list));
}

int adapter_of_window() {
    QScreen* screen = state.window ? state.window->screen() : nullptr;
    int index = static_cast<int>(screens().indexOf(screen));
    // No window yet, or a screen Qt no longer lists, counts as screen 0.
    return index < 0 ? 0 : index;
}

void fill_params() {
    video_params p;
    p.windowed = state.windowed;
    if (state.windowed) {
        // In a window the back buffer has a fixed size, and the output shader stretches it to
        // whatever size the window has. Full screen takes the chosen mode's size, at least 1 by 1,
        // because a texture of no size cannot be rendered into.
        p.back_width = 640;
        p.back_height = 480;
    } else {
        p.back_width = std::max(1, state.fullscreen_width);
        p.back_height = std::max(1, state.fullscreen_height);
    }
    // Sync off takes the table's first interval in both modes; with sync on, a window uses 1 and
    // full screen its own setting. A change to the full-screen interval therefore leaves the
    // parameters of a window equal.
    p.interval = !state.sync ? presentation_intervals[0] : state.windowed ? 1 : state.fullscreen_interval;
    state.params = p;
    state.back_width = p.back_width;
    state.back_height = p.back_height;
}

// Builds the 256-entry ramp from the three settings and uploads it. The device's context must be
// current; without a device nothing happens, and create_device_once calls this again once the
// texture exists.
void set_gamma_ramp() {
    if (!state.context || !state.ramp_texture)
        return;
    gamma_ramp ramp = build_gamma_ramp(state.gamma, state.brightness, state.contrast);
    QOpenGLExtraFunctions* gl = state.gl;
    gl->glBindTexture(GL_TEXTURE_2D, state.ramp_texture);
    // Ramp entries are 16 bits wide. The alignment goes back to 4, GL's default, as the other
    // uploads here also leave it.
    gl->glPixelStorei(GL_UNPACK_ALIGNMENT, 2);
    gl->glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    gl->glTexImage2D(GL_TEXTURE_2D, 0, GL_R16, 256, 1, 0, GL_RED, GL_UNSIGNED_SHORT, ramp.data());
    gl->glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
}

void place_window() {
    if (!state.windowed || !state.container)
        return;
    QSize wanted(state.window_scale * state.back_width, state.window_scale * state.back_height);
    QWidget* top = state.container->window();
    // The top window grows by the same amount as the picture, so menus and bars around it keep
    // their room. With a top of 660 by 540, a picture of 640 by 480 and scale 2, the picture
    // becomes 1280 by 960 and the top 1300 by 1020.
    if (top && top != state.container && !top->isFullScreen() && state.container->isVisible())
        top->resize(top->size() - state.container->size() + wanted);
    state.container->resize(wanted);
}

// The window is made once and outlives remakes of the device, since release_device does not touch
// it. The format is set before create(), because the platform window takes it over at that point.
void ensure_window() {
    if (state.window)
        return;
    state.window = new output_window;
    state.window->setFormat(surface_format());
    if (state.parent) {
        // The container takes ownership of the window, which is why video_shutdown deletes the
        // container alone when there is one.
        state.container = QWidget::createWindowContainer(state.window, state.parent);
        state.container->setObjectName(QStringLiteral("video_output"));
        state.container->setMinimumSize(64, 48);
        QLayout* layout = state.parent->layout();
        if (!layout) {
            layout = new QVBoxLayout(state.parent);
            layout->setContentsMargins(0, 0, 0, 0);
        }
        layout->addWidget(state.container);
        state.container->show();
    } else {
        state.window->resize(640, 480);
        state.window->show();
    }
    // Forces the platform window into being now; makeCurrent needs it even if the widget has not
    // been shown yet.
    state.window->create();
}

// Frees the frame textures, keeping in staging what only they held.
void free_frame_textures() {
    for (int i = 0; i < 4; ++i) {
        // A stale staging copy means the texture holds newer pixels than memory does, so they are
        // read back before the texture goes. The context must be current here.
        if (state.staging_stale[static_cast<size_t>(i)])
            video_read_back_staging(i);
        video_free_texture(&state.frame_textures[static_cast<size_t>(i)]);
    }
}

// Frees every GL object of the device and the context itself; the frame
// textures go first (their staging copies stay).
void release_device() {
    if (!state.context)
        return;
    // If the context cannot be made current, no GL call is made; the code after this block then
    // zeroes the names and corrects the texture count. After a normal release those loops find
    // zeros and change nothing.
    if (video_make_current()) {
        QOpenGLExtraFunctions* gl = state.gl;
        free_frame_textures();
        state.frame_textures_exist = false;
        video_free_texture(&state.back_texture);
        video_free_texture(&state.ramp_texture);
        if (state.back_buffer)
            gl->glDeleteFramebuffers(1, &state.back_buffer);
        if (state.quad_program)
            gl->glDeleteProgram(state.quad_program);
        if (state.output_program)
            gl->glDeleteProgram(state.output_program);
        if (state.quad_vbo)
            gl->glDeleteBuffers(1, &state.quad_vbo);
        if (state.quad_vao)
            gl->glDeleteVertexArrays(1, &state.quad_vao);
        if (state.empty_vao)
            gl->glDeleteVertexArrays(1, &state.empty_vao);
        for (GLuint program : {state.vram_program, state.picture_program})
            if (program)
                gl->glDeleteProgram(program);
        if (state.frame_fbo)
            gl->glDeleteFramebuffers(1, &state.frame_fbo);
        state.context->doneCurrent();
    }
    // A lost context took its objects with it.
    for (GLuint& t : state.frame_textures)
        if (t) {
            t = 0;
            --live_textures;
        }
    for (GLuint* t : {&state.back_texture, &state.ramp_texture})
        if (*t) {
            *t = 0;
            --live_textures;
        }
    state.frame_textures_exist = false;
    state.back_buffer = state.quad_program = state.output_program = 0;
    state.quad_vbo = state.quad_vao = state.empty_vao = 0;
    state.vram_program = state.picture_program = state.frame_fbo = 0;
    state.staging_stale = {};
    // state.gl belongs to the context and dies with it, so both pointers are cleared together.
    // Deleting the context comes last because the GL calls above need it.
    delete state.context;
    state.context = nullptr;
    state.gl = nullptr;
}

bool create_device_once() {
    // In a window, or with no screen chosen, the device belongs to the screen the window is on;
    // otherwise to the chosen one. video_check_monitor later compares the window's screen with
    // this value.
    state.current_adapter = state.windowed || state.fullscreen_adapter < 0 ? adapter_of_window()
                                                                           : state.fullscreen_adapter;
    fill_params();
    // Mesa reads this variable when its driver is loaded, so it has to be set before the context
    // is made.
    if (state.reference_rasterizer)
        setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    ensure_window();
    if (state.window->requestedFormat().swapInterval() != swap_interval_of(state.params.interval)) {
        // The swap interval belongs to the platform window: make it again.
        bool visible = state.window->isVisible();
        state.window->destroy();
        state.window->setFormat(surface_format());
        state.window->create();
        if (visible)
            state.window->show();
    }

    // Kept local until it is current and new enough: a failure here deletes it and leaves
    // state.context null, so there is nothing further to undo.
    auto* context = new QOpenGLContext;
    context->setFormat(surface_format());
    // Sharing lets this context use textures made by a renderer that shares with the same
    // long-lived context.
    context->setShareContext(video_share_context());
    bool created = context_creator ? context_creator(context) : context->create();
    // A driver may hand out an older version than the one asked for, so the version received is
    // checked too.
    if (!created || !context->makeCurrent(state.window) ||
        context->format().version() < qMakePair(3, 3)) {
        delete context;
        return false;
    }
    state.context = context;
    state.gl = context->extraFunctions();
    QOpenGLExtraFunctions* gl = state.gl;

    // Results are not tested one by one; the check at the end covers the programs and the
    // framebuffer, and release_device then frees whatever was made.
    state.quad_program = compile_program(gl, quad_vertex_shader, quad_fragment_shader);
    state.output_program = compile_program(gl, output_vertex_shader, output_fragment_shader);
    state.vram_program = video_compile_vram_program(gl);
    state.picture_program = video_compile_vram_program(gl, true);
    gl->glGenFramebuffers(1, &state.frame_fbo);
    gl->glGenVertexArrays(1, &state.quad_vao);
    // A core profile refuses to draw without a bound vertex array, even when no attributes are
    // used. This empty one suits the output shader, which makes its corners from gl_VertexID.
    gl->glGenVertexArrays(1, &state.empty_vao);
    gl->glGenBuffers(1, &state.quad_vbo);
    gl->glBindVertexArray(state.quad_vao);
    gl->glBindBuffer(GL_ARRAY_BUFFER, state.quad_vbo);
    // Room for four vertices of x, y, u and v: 16 floats, 64 bytes. Each vertex spans 16 bytes
    // with the texture coordinates 8 bytes in, and attributes 0 and 1 match the locations in the
    // quad shader.
    gl->glBufferData(GL_ARRAY_BUFFER, 16 * sizeof(float), nullptr, GL_STREAM_DRAW);
    gl->glEnableVertexAttribArray(0);
    gl->glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 4 * sizeof(float), nullptr);
    gl->glEnableVertexAttribArray(1);
    gl->glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 4 * sizeof(float),
                              reinterpret_cast<const void*>(2 * sizeof(float)));
    gl->glBindVertexArray(0);

    state.back_texture = video_make_texture();
    gl->glBindTexture(GL_TEXTURE_2D, state.back_texture);
    gl->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, state.back_width, state.back_height, 0, GL_RGBA,
                     GL_UNSIGNED_BYTE, nullptr);
    // GL's default minifying filter expects mipmaps, and a texture without them would sample as
    // black. Linear filtering smooths the stretch to the window.
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    gl->glGenFramebuffers(1, &state.back_buffer);
    gl->glBindFramebuffer(GL_FRAMEBUFFER, state.back_buffer);
    gl->glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, state.back_texture, 0);
    bool complete = gl->glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    // New texture storage has undefined contents, so the back buffer starts as opaque black.
    gl->glClearColor(0, 0, 0, 1);
    gl->glClear(GL_COLOR_BUFFER_BIT);

    state.ramp_texture = video_make_texture();
    gl->glBindTexture(GL_TEXTURE_2D, state.ramp_texture);
    // Nearest filtering returns a ramp entry as it is, without mixing it with its neighbour.
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    set_gamma_ramp();

    if (!complete || !state.quad_program || !state.output_program || !state.vram_program ||
        !state.picture_program) {
        release_device();
        return false;
    }
    return true;
}

// Bounded: a context that cannot be made is reported and tried again a
// few times, then the output runs without a device.
bool create_device() {
    for (int attempt = 1; attempt <= retry_attempts; ++attempt) {
        if (create_device_once())
            return true;
        // No pause after the last attempt, since nothing follows it. The sleep blocks the calling
        // thread, and video_set_retry_policy can shorten it.
        if (attempt < retry_attempts) {
            log_printf_now(log_misc, "video: failed to reset and init device, trying again in 1 second\n");
            std::this_thread::sleep_for(std::chrono::milliseconds(retry_delay_ms));
        }
    }
    log_printf_now(log_misc, "video: no GL 3.3 context after %d attempts; running without video\n",
                   retry_attempts);
    return false;
}

// The staging copies survive this, so create_frame_textures can show the same picture again. If
// the context cannot be made current, the names stay for release_device to clear.
void release_frame_textures() {
    if (!state.frame_textures_exist)
        return;
    if (video_make_current())
        free_frame_textures();
    state.frame_textures_exist = false;
}

struct upload_format {
    GLint internal;
    GLenum format, type;
};
// Gives the GL formats for one frame layout: 2 is 16-bit 1-5-5-5, 3 is 16-bit 5-6-5, and the rest
// is 32-bit with blue first in memory. Upload and read-back both use it, so pixels make the round
// trip in the same layout.
upload_format upload_format_of(u32 code) {
    switch (frame_layout_of(code)) {
    case 2:
        return {GL_RGB5_A1, GL_BGRA, GL_UNSIGNED_SHORT_1_5_5_5_REV};
    case 3:
        return {GL_RGB8, GL_RGB, GL_UNSIGNED_SHORT_5_6_5};
    default:
        return {GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE};
    }
}

void create_frame_textures() {
    if (!video_make_current())
        return;
    // The chosen format may differ in size from the one asked for, so the bytes per pixel are
    // worked out again from its layout. The staging size and the row offsets rest on this value.
    state.frame_format = choose_frame_format(state.frame_bytes_per_pixel);
    state.frame_bytes_per_pixel = frame_layout_of(state.frame_format) == 1 ? 4 : 2;
    frame_geometry& f = state.frame;
    // The sides cover the frame and its border on both sides, rounded up: 320 by 224 with a border
    // of 8 needs 336 by 240, which gives a 512 by 256 texture.
    f.texture_width = static_cast<int>(next_power_of_two(static_cast<u32>(f.width + 2 * f.border_x)));
    f.texture_height = static_cast<int>(next_power_of_two(static_cast<u32>(f.height + 2 * f.border_y)));
    if (state.frame_textures_exist)
        log_printf_now(log_misc, "video: Framebuffer already exists!\n");
    size_t bytes = static_cast<size_t>(f.texture_width) * static_cast<size_t>(f.texture_height) *
                   state.frame_bytes_per_pixel;
    upload_format up = upload_format_of(state.frame_format);
    QOpenGLExtraFunctions* gl = state.gl;
    for (int i = 0; i < 4; ++i) {
        // Staging of the right size is kept, so its picture lands in the new texture; a different
        // size starts out zeroed, because old rows would not line up.
        if (state.staging[i].size() != bytes)
            state.staging[i].assign(bytes, 0);
        state.staging_stale[static_cast<size_t>(i)] = false;
        // Frees a texture left from an earlier call, so calling this twice does not leak; on a
        // zero name it does nothing.
        video_free_texture(&state.frame_textures[i]);
        state.frame_textures[i] = video_make_texture();
        gl->glBindTexture(GL_TEXTURE_2D, state.frame_textures[i]);
        // The whole staging copy: a new texture shows what was staged before.
        gl->glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        gl->glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        gl->glTexImage2D(GL_TEXTURE_2D, 0, up.internal, f.texture_width, f.texture_height, 0, up.format,
                         up.type, state.staging[i].data());
        gl->glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    }
    state.frame_textures_exist = true;
}

// Remakes the device when what it was made with changed, else only the
// frame textures; the last picture is drawn again afterwards.
void reset() {
    // The on-screen display is told before GL objects go and again once they are back; this pair
    // brackets every path through the function.
    osd_device_lost();
    // Has to come before the comparison: the setters change single settings, and only here do they
    // become the parameters compared with those the device was made with.
    fill_params();
    bool had_textures = state.frame_textures_exist;
    if (state.context && (!state.applied_valid || !(state.params == state.applied))) {
        release_frame_textures();
        release_device();
        // Frame textures come back only if they existed before, which lets video_init release them
        // first and build them itself at the new size.
        if (create_device() && had_textures)
            create_frame_textures();
        place_window();
        state.applied = state.params;
        state.applied_valid = true;
    } else if (had_textures) {
        release_frame_textures();
        create_frame_textures();
    }
    osd_device_restored();
    // New textures and a new back buffer would leave the window blank until the next frame, so the
    // last draw is repeated from its saved source and flags.
    if (state.context && state.drawn && state.frame_textures_exist && video_begin_scene()) {
        const frame_source& s = state.last_source;
        video_draw_frame(state.last_flags, s.x, s.y, s.width, s.height, s.target_x, s.target_y);
        video_end_scene();
        video_present();
    }
}

// Remakes the device from scratch (a new screen, leaving full screen).
void recreate_device() {
    // Unlike reset, this does not compare parameters: they hold no screen, so moving to another
    // one can leave them equal while the device still has to be remade.
    osd_device_lost();
    bool had_textures = state.frame_textures_exist;
    release_frame_textures();
    release_device();
    if (create_device()) {
        state.applied = state.params;
        state.applied_valid = true;
        if (had_textures)
            create_frame_textures();
    }
    osd_device_restored();
}

}  // namespace

video_state& video() { return state; }

QOpenGLContext* video_share_context() {
    // Kept for the program's life: objects of a renderer sharing with it
    // outlive every remake of the device.
    static QOffscreenSurface* surface = nullptr;
    static QOpenGLContext* context = nullptr;
    // A failed creation leaves the pointer null, so a later call tries again. Without an
    // application object Qt cannot make a context, and callers get null, which means no sharing.
    if (context || !qGuiApp)
        return context;
    QSurfaceFormat format = surface_format();
    // An offscreen surface lets the context be made current without a window. Qt wants it created
    // on the GUI thread, so the first call belongs there.
    surface = new QOffscreenSurface;
    surface->setFormat(format);
    surface->create();
    context = new QOpenGLContext;
    context->setFormat(format);
    if (!context->create()) {
        delete context;
        context = nullptr;
    }
    return context;
}

// False also covers having no device or window, so callers use it as their single test before
// touching GL.
bool video_make_current() {
    return state.context && state.window && state.context->makeCurrent(state.window);
}

// The context must be current. Pair each call with video_free_texture, or the live count drifts.
GLuint video_make_texture() {
    GLuint t = 0;
    state.gl->glGenTextures(1, &t);
    ++live_textures;
    return t;
}

// Takes the address so that the name can be zeroed, which makes a second call harmless. The count
// drops even when the GL functions are already gone.
void video_free_texture(GLuint* texture) {
    if (!*texture)
        return;
    if (state.gl)
        state.gl->glDeleteTextures(1, texture);
    *texture = 0;
    --live_textures;
}

void video_use_quad_program(GLuint texture, bool alpha_test, int target_width, int target_height) {
    QOpenGLExtraFunctions* gl = state.gl;
    // Uniforms go to the program in use, so it is bound before they are set. Program and texture
    // stay bound afterwards for the caller's draw.
    gl->glUseProgram(state.quad_program);
    gl->glActiveTexture(GL_TEXTURE0);
    gl->glBindTexture(GL_TEXTURE_2D, texture);
    gl->glUniform1i(gl->glGetUniformLocation(state.quad_program, "picture"), 0);
    gl->glUniform1i(gl->glGetUniformLocation(state.quad_program, "alpha_test"), alpha_test ? 1 : 0);
    gl->glUniform2f(gl->glGetUniformLocation(state.quad_program, "target_size"),
                    static_cast<float>(target_width), static_cast<float>(target_height));
}

void video_upload_staging(int index) {
    const frame_geometry& f = state.frame;
    const std::vector<u8>& pixels = state.staging[index];
    if (!state.frame_textures[index] || pixels.empty())
        return;
    upload_format up = upload_format_of(state.frame_format);
    QOpenGLExtraFunctions* gl = state.gl;
    gl->glBindTexture(GL_TEXTURE_2D, state.frame_textures[index]);
    gl->glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // Row length is counted in pixels and spans the whole texture, so GL skips the border between
    // rows. With a width of 512, borders of 8 and 2 bytes per pixel, the first pixel lies at (8 *
    // 512 + 8) * 2 = 8208.
    gl->glPixelStorei(GL_UNPACK_ROW_LENGTH, f.texture_width);
    // Only the frame's rectangle: the border stays as it was made.
    size_t first = (static_cast<size_t>(f.border_y) * static_cast<size_t>(f.texture_width) +
                    static_cast<size_t>(f.border_x)) * state.frame_bytes_per_pixel;
    gl->glTexSubImage2D(GL_TEXTURE_2D, 0, f.border_x, f.border_y, f.width, f.height, up.format, up.type,
                        pixels.data() + first);
    gl->glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    gl->glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    // Memory and texture now agree inside the frame, so nothing needs reading back.
    state.staging_stale[static_cast<size_t>(index)] = false;
}

void video_read_back_staging(int index) {
    const frame_geometry& f = state.frame;
    std::vector<u8>& pixels = state.staging[static_cast<size_t>(index)];
    GLuint texture = state.frame_textures[static_cast<size_t>(index)];
    // Cleared before the checks, so a read-back that cannot be done is dropped rather than tried
    // again.
    state.staging_stale[static_cast<size_t>(index)] = false;
    size_t row = static_cast<size_t>(f.texture_width) * state.frame_bytes_per_pixel;
    // glReadPixels writes straight into the vector, so a frame that does not fit the texture, or
    // staging smaller than the texture, has to be refused here.
    if (!texture || !state.frame_fbo || f.width <= 0 || f.height <= 0 ||
        f.border_x + f.width > f.texture_width || f.border_y + f.height > f.texture_height ||
        pixels.size() < row * static_cast<size_t>(f.texture_height))
        return;
    upload_format up = upload_format_of(state.frame_format);
    QOpenGLExtraFunctions* gl = state.gl;
    // GL 3.3 cannot read part of a texture directly, so the texture is attached to a spare
    // framebuffer and read from there.
    gl->glBindFramebuffer(GL_FRAMEBUFFER, state.frame_fbo);
    gl->glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    gl->glPixelStorei(GL_PACK_ALIGNMENT, 1);
    gl->glPixelStorei(GL_PACK_ROW_LENGTH, f.texture_width);
    size_t first = (static_cast<size_t>(f.border_y) * static_cast<size_t>(f.texture_width) +
                    static_cast<size_t>(f.border_x)) * state.frame_bytes_per_pixel;
    gl->glReadPixels(f.border_x, f.border_y, f.width, f.height, up.format, up.type, pixels.data() + first);
    gl->glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    gl->glPixelStorei(GL_PACK_ALIGNMENT, 4);
    // The back buffer is bound again, so drawing that follows does not land in the frame texture.
    gl->glBindFramebuffer(GL_FRAMEBUFFER, state.back_buffer);
}

// --- Life cycle ------------------------------------------------------------------

void video_init(QWidget* parent, int width, int height, int border_x, int border_y, int bits_per_pixel) {
    state.staging_stale = {};  // frames of the old size are not kept
    state.frame.width = std::max(0, width);
    state.frame.height = std::max(0, height);
    state.frame.border_x = std::max(0, border_x);
    state.frame.border_y = std::max(0, border_y);
    state.back_width = width;
    state.back_height = height;
    state.frame_bytes_per_pixel = static_cast<u32>(std::max(0, bits_per_pixel)) / 8;
    state.drawn = false;
    if (state.context) {
        // Released before reset, so reset sees no textures and neither builds them nor redraws the
        // old picture. The stale flags were cleared above, which keeps old textures from being
        // read back with the new geometry.
        release_frame_textures();
        reset();
        create_frame_textures();
        return;
    }
    if (!qGuiApp) {
        log_printf_now(log_misc, "video: no application object; running without video\n");
        return;
    }
    state.parent = parent;
    read_screens();
    // After a failure the context stays null and the setters merely store their values; another
    // video_init call tries to make the device again.
    if (!create_device()) {
        show_warning(u"Error", u"Failed to initialise the OpenGL device");
        return;
    }
    state.applied = state.params;
    state.applied_valid = true;
    place_window();
    create_frame_textures();
}

void video_shutdown() {
    // GL objects go before the window, because releasing them needs the context current on that
    // window.
    release_frame_textures();
    release_device();
    // Swapping with an empty vector gives the memory back, while clear() would keep the capacity.
    for (auto& s : state.staging)
        std::vector<u8>().swap(s);
    if (state.container)
        delete state.container.data();  // owns the window
    else
        delete state.window.data();
    state.container = nullptr;
    state.window = nullptr;
    state.parent = nullptr;
    state.applied_valid = false;
    state.mode_lists.clear();
    state.desktop_modes.clear();
    state.drawn = false;
    state.current = 0;
}

bool video_is_windowed() { return state.windowed; }
int video_width() { return state.back_width; }
int video_height() { return state.back_height; }
// Stored only; the size changes when place_window next runs.
void video_set_window_scale(int scale) { state.window_scale = std::max(1, scale); }

// --- Screens ---------------------------------------------------------------

int video_adapter_count() { return static_cast<int>(screens().size()); }

void video_adapter_name(int adapter, char* buffer, size_t size) {
    if (!buffer || size == 0)
        return;
    QList<QScreen*> list = screens();
    QString name = QStringLiteral("Unknown");
    bool primary = adapter == 0;
    if (adapter >= 0 && adapter < list.size()) {
        QScreen* screen = list[adapter];
        // The screen's model is preferred, then its system name, then "Unknown". Numbers shown
        // start at 1, so adapter 0 may read "1: Unknown (Primary)".
        name = !screen->model().isEmpty() ? screen->model() : !screen->name().isEmpty() ? screen->name() : name;
        primary = screen == QGuiApplication::primaryScreen();
    }
    std::snprintf(buffer, size, "%d: %s%s", adapter + 1, name.toUtf8().constData(), primary ? " (Primary)" : "");
}

int video_mode_count(int adapter) {
    // Adapter -1 gives list 0, the common modes. Anything lower turns into a huge unsigned index
    // and fails the range test, so it counts no modes.
    size_t list = static_cast<size_t>(adapter + 1);
    return list < state.mode_lists.size() ? static_cast<int>(state.mode_lists[list].size()) : 0;
}

display_mode video_get_mode(int index, int adapter) {
    size_t list = static_cast<size_t>(adapter + 1);
    if (list >= state.mode_lists.size() || index < 0 ||
        static_cast<size_t>(index) >= state.mode_lists[list].size())
        return {};
    return state.mode_lists[list][static_cast<size_t>(index)];
}

int video_current_adapter() {
    // With a device this is the screen it was made for; without one, the screen it would be made
    // for.
    if (state.context)
        return state.current_adapter;
    return state.fullscreen_adapter >= 0 ? state.fullscreen_adapter : adapter_of_window();
}

float video_desktop_aspect(int adapter) {
    // Indexes the desktop modes directly, without the shift by one of the mode lists. Unknown
    // screens and a zero height fall back to 4:3.
    if (adapter < 0 || static_cast<size_t>(adapter) >= state.desktop_modes.size() ||
        state.desktop_modes[adapter].height == 0)
        return 4.0f / 3.0f;
    const display_mode& m = state.desktop_modes[adapter];
    return static_cast<float>(m.width) / static_cast<float>(m.height);
}

float video_get_refresh_rate() {
    QList<QScreen*> list = screens();
    int a = video_current_adapter();
    // An adapter that no longer exists gives 0, so callers that divide by the rate must check for
    // it.
    return a >= 0 && a < list.size() ? static_cast<float>(list[a]->refreshRate()) : 0.0f;
}

// --- Settings ------------------------------------------------------------------

void set_windowed(bool windowed) {
    if (windowed == state.windowed)
        return;
    // Stored even without a device, so the next one starts in the right mode.
    state.windowed = windowed;
    if (!state.context)
        return;
    // Going back to a window, or full screen with no screen chosen, keeps the present screen, so
    // comparing parameters in reset is enough.
    if (state.fullscreen_adapter < 0 || windowed) {
        reset();
        return;
    }
    // Full screen on a chosen screen: the window moves there first.
    QList<QScreen*> list = screens();
    if (state.container && state.fullscreen_adapter < list.size())
        if (QWindow* top = state.container->window()->windowHandle())
            top->setScreen(list[state.fullscreen_adapter]);
    fill_params();
    recreate_device();
}

void video_set_sync(bool sync) {
    if (sync == state.sync)
        return;
    // fill_params turns this into an interval. If that comes out unchanged, reset rebuilds the
    // frame textures but keeps the device.
    state.sync = sync;
    if (state.context)
        reset();
}

void video_set_fullscreen_interval(int index) {
    u32 interval = fullscreen_interval_of_index(index);
    if (interval == state.fullscreen_interval)
        return;
    state.fullscreen_interval = interval;
    if (state.context)
        reset();
}

int video_get_fullscreen_interval() { return index_of_interval(state.fullscreen_interval); }

void video_set_fullscreen_mode(int width, int height, int refresh) {
    state.fullscreen_width = width;
    state.fullscreen_height = height;
    state.fullscreen_refresh = refresh;
    // In a window these sizes do not enter the parameters, so the device is kept and the new mode
    // waits for full screen.
    if (state.context)
        reset();
}

void video_set_adapter(int adapter) {
    if (adapter == state.fullscreen_adapter)
        return;
    state.fullscreen_adapter = adapter;
    // In a window the choice is just remembered; set_windowed uses it later. A negative adapter
    // means the screen the window is on.
    if (state.context && !state.windowed) {
        fill_params();
        recreate_device();
    }
}

void video_check_monitor() {
    if (!state.context || !state.windowed)
        return;
    // Catches a window dragged to another screen. Full screen is left alone, since its screen may
    // have been chosen by setting.
    if (adapter_of_window() != state.current_adapter)
        recreate_device();
}

void video_use_reference_rasterizer(bool on) { state.reference_rasterizer = on; }

void video_set_brightness(float brightness) {
    state.brightness = brightness;
    // A ramp setting needs a new ramp texture and no new device. Without a device the value waits
    // in the state until the next one is made.
    if (video_make_current())
        set_gamma_ramp();
}

void video_set_contrast(float contrast) {
    state.contrast = contrast;
    if (video_make_current())
        set_gamma_ramp();
}

void video_set_gamma(float gamma) {
    state.gamma = gamma;
    if (video_make_current())
        set_gamma_ramp();
}

// --- For the main window and tests ----------------------------------------------

QWindow* video_window() { return state.window; }

void video_set_expose_handler(void (*handler)()) { expose_handler = handler; }
QWidget* video_container() { return state.container; }
bool video_has_device() { return state.context != nullptr; }
int video_live_textures() { return live_textures; }

void video_set_retry_policy(int attempts, int delay_ms) {
    // At least one attempt is always made; a delay of 0 retries at once, which suits tests.
    retry_attempts = std::max(1, attempts);
    retry_delay_ms = std::max(0, delay_ms);
}

// Replaces context->create() in create_device_once, so a test can make creation fail; null brings
// the normal call back.
void video_set_context_creator(bool (*create)(QOpenGLContext* context)) { context_creator = create; }
