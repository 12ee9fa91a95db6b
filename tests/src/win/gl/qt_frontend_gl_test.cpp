// The machine through the Qt front end: a test BIOS draws a gouraud
// triangle, textured sprites and its pad's buttons; the picture is read
// back from the video output in the main window, keys go in as the
// window's key events, and the screenshot hotkey writes the frame.
#include <gtest/gtest.h>

#include <mutex>

#include <QApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QPalette>
#include <QScreen>
#include <QThread>
#include <QWidget>
#include <QWindow>
#include <QImage>
#include <QKeyEvent>
#include <QMainWindow>
#include <QMdiArea>
#include <QTimer>
#include <QTreeWidget>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>

#include "src/debugger/debug_target.h"
#include "src/debugger_hooks.h"
#include "src/frame.h"
#include "src/machine.h"
#include "src/ps2/ps2_console.h"
#include "src/ps2/ps2_gs.h"
#include "src/ps2/ps2_machine.h"
#include "src/win/gs_gl.h"
#include "src/state_file.h"
#include "src/win/frontend_services.h"
#include "src/win/gpu_gl.h"
#include "src/win/gpu_view.h"
#include "src/win/main_loop.h"
#include "src/win/main_window.h"
#include "src/win/monitor_window.h"
#include "src/win/qt_frontend.h"
#include "src/win/sound_out.h"
#include "src/win/video.h"
#include "support/gs_rom_scene.h"
#include "support/machine_fixture.h"

namespace {

// Message boxes are recorded, never shown; the settings file is scratch.
struct quiet_qt_frontend : qt_frontend {
    std::string ini;
    std::vector<std::u16string> warnings;
    std::string locate_program_file(const char*) override { return ini; }
    void show_warning(std::u16string_view, std::u16string_view text) override { warnings.emplace_back(text); }
    bool confirm_warning(std::u16string_view text, std::u16string_view, std::u16string_view) override {
        warnings.emplace_back(text);
        return true;
    }
};

// Linux input event codes of the keys used (Qt's native code adds 8).
constexpr u32 evdev_left = 105, evdev_f12 = 88;

struct rgb {
    int r, g, b;
};

class qt_machine : public ::testing::Test {
public:
    // Before the machine is built (the start-up opens the sound there).
    virtual void before_build() {}

protected:
    scratch_dir dir;
    quiet_qt_frontend fe;

    void SetUp() override {
        reset_machine_globals();
        fe.ini = dir.file("qel.ini");
        set_frontend(&fe);
        settings.bios_path[0] = guest_bios("bios_pad_show");
        settings.save_state_path = dir.path() + "saves";
        settings.screenshots_path = dir.path() + "shots";
        std::filesystem::create_directories(settings.screenshots_path);
        settings.screenshot_format = 0;  // png
        settings.cpu_mode[0] = 0;
        // What the start-up does before it builds the machine.
        ASSERT_TRUE(fe.create_main_window());
        fe.set_screen_mode(true);
        fe.video_init(640, 480, 0, 0, 16);
        ASSERT_TRUE(video_has_device());
        before_build();
        ASSERT_TRUE(build_machine());
        fe.init_keyboard();
        fe.keyboard_acquire();
    }
    void TearDown() override {
        fe.shutdown_keyboard();
        reset_machine_globals();
        fe.video_shutdown();
        fe.destroy_main_window();
        set_frontend(nullptr);
        set_windowed(false);
        sound_output_shutdown();
    }

    // Frames as the main loop runs them: under the emulation lock, which a
    // stop in the debugger's break loop lets go of and takes back.
    void frames(int n) {
        for (int i = 0; i < n; ++i) {
            QApplication::processEvents();
            bool ok = false;
            {
                std::lock_guard<std::mutex> hold(emulation_lock);
                ok = frame_step();
            }
            ASSERT_TRUE(ok);
        }
    }
    // A key event as the X server would send it to the main window.
    void key(QEvent::Type type, u32 evdev) {
        QKeyEvent event(type, Qt::Key_unknown, Qt::NoModifier, evdev + 8, 0, 0);
        QApplication::sendEvent(::get_main_window(), &event);
    }
    static u32 ram_word(u32 address) {
        u32 v = 0;
        std::memcpy(&v, ps1_ram + (address & (ps1_ram_size - 1)), 4);
        return v;
    }
    // A pixel of the 320 x 240 picture as the window shows it (stretched
    // twice over onto the 640 x 480 back buffer).
    static rgb shown(const QImage& image, int x, int y) {
        QRgb p = image.pixel(2 * x + 1, 2 * y + 1);
        return {qRed(p), qGreen(p), qBlue(p)};
    }
    // The middle of button box i along the bottom.
    static rgb box(const QImage& image, int i) { return shown(image, 16 + i * 19, 218); }
};

bool near(rgb c, rgb want, int tolerance = 12) {
    return std::abs(c.r - want.r) <= tolerance && std::abs(c.g - want.g) <= tolerance &&
           std::abs(c.b - want.b) <= tolerance;
}

constexpr rgb background{33, 33, 33}, red{255, 0, 0}, yellow{255, 255, 0}, grey{99, 99, 99};

TEST_F(qt_machine, the_window_shows_the_guest_picture_and_its_pad_follows_the_keys) {
    frames(4);
    QImage out = video_read_output();
    ASSERT_EQ(out.size(), QSize(640, 480));

    struct sample {
        int x, y;
        rgb want;
        const char* what;
    };
    const sample samples[] = {
        {200, 200, background, "background"},
        {24, 24, red, "the triangle's red corner"},
        {224, 44, red, "a red texel of the first sprite"},
        {232, 44, yellow, "a yellow texel of the first sprite"},
        {256, 76, red, "a red texel of the second sprite"},
    };
    for (const sample& s : samples) {
        rgb c = shown(out, s.x, s.y);
        EXPECT_TRUE(near(c, s.want)) << s.what << ": " << c.r << " " << c.g << " " << c.b;
    }
    rgb middle = shown(out, 60, 60);  // blended: all three channels
    EXPECT_TRUE(middle.r > 40 && middle.g > 40 && middle.b > 40) << middle.r << " " << middle.g << " " << middle.b;
    for (int i = 0; i < 16; ++i)
        EXPECT_TRUE(near(box(out, i), grey)) << "box " << i;

    // Left is bound to the pad's left (bit 7 of the buttons).
    key(QEvent::KeyPress, evdev_left);
    frames(4);
    out = video_read_output();
    EXPECT_TRUE(near(box(out, 7), yellow));
    EXPECT_TRUE(near(box(out, 6), grey));
    EXPECT_EQ(ram_word(0x104) & 0xffff, 0xffffu & ~0x80u);

    key(QEvent::KeyRelease, evdev_left);
    frames(4);
    EXPECT_TRUE(near(box(video_read_output(), 7), grey));
    EXPECT_TRUE(fe.warnings.empty());
}

// -d: the same guest picture drawn by the hardware renderer and shown
// through the same output.
TEST_F(qt_machine, the_hardware_renderer_shows_the_software_renderers_picture) {
    frames(4);
    const QImage soft = video_read_output();
    destroy_machine();
    use_d3d_renderer = true;
    const bool built = build_machine();
    use_d3d_renderer = false;
    ASSERT_TRUE(built);
    if (!dynamic_cast<gpu_gl*>(ps1_gpu))
        GTEST_SKIP() << "no OpenGL 3.3 core context for the hardware renderer";
    frames(4);
    const QImage hardware = video_read_output();
    ASSERT_EQ(hardware.size(), soft.size());
    int differ = 0;
    for (int y = 0; y < soft.height(); ++y)
        for (int x = 0; x < soft.width(); ++x)
            differ += soft.pixel(x, y) != hardware.pixel(x, y);
    // Stretched twice over, an edge pixel of the picture is four here.
    EXPECT_LE(differ, soft.width() * soft.height() / 100);
    EXPECT_TRUE(fe.warnings.empty());
}

TEST_F(qt_machine, the_screenshot_hotkey_saves_the_frame_under_the_boot_name) {
    frames(3);
    key(QEvent::KeyPress, evdev_f12);
    frames(2);
    key(QEvent::KeyRelease, evdev_f12);

    std::vector<std::filesystem::path> shots;
    for (const auto& entry : std::filesystem::directory_iterator(settings.screenshots_path))
        shots.push_back(entry.path());
    ASSERT_EQ(shots.size(), 1u);
    std::string name = shots[0].filename().string();
    EXPECT_EQ(name.rfind(get_boot_name() + "_", 0), 0u) << name;
    EXPECT_EQ(shots[0].extension(), ".png");

    // The frame as the software renderer made it, at the picture's size.
    QImage shot(QString::fromStdString(shots[0].string()));
    ASSERT_EQ(shot.size(), QSize(320, 240));
    auto at = [&](int x, int y) {
        QRgb p = shot.pixel(x, y);
        return rgb{qRed(p), qGreen(p), qBlue(p)};
    };
    EXPECT_TRUE(near(at(200, 200), background, 0));
    EXPECT_TRUE(near(at(224, 44), red, 0));
    EXPECT_TRUE(near(at(232, 44), yellow, 0));
    EXPECT_TRUE(near(at(16, 218), grey, 0));
}

// The debugger as a user meets it: Debug > Monitor > r3000, Break, a
// breakpoint where the guest stopped, Run, and the stop at the breakpoint
// painted in the monitor's views.
TEST_F(qt_machine, the_monitor_opens_from_the_menu_and_stops_at_a_breakpoint) {
    frames(3);
    machine.running = [] { return true; };  // the test drives the frames itself
    install_debugger_hooks();
    install_monitor_windows();
    set_monitor_ini_path(dir.file("qel.ini"));
    build_main_menu();
    QAction* item = find_menu_action(id_monitor_r3000);
    ASSERT_NE(item, nullptr);
    ASSERT_TRUE(item->isEnabled());
    item->trigger();
    monitor_frame* f = monitor_frame_of(0);
    ASSERT_NE(f, nullptr);
    auto action = [f](const char* name) { return f->findChild<QAction*>(QString::fromLatin1(name)); };

    // Each stop runs the script in the break loop, as the user would.
    static int stops = 0;
    static u32 stop_pc = 0;
    static QString status;
    static QImage picture;
    stops = 0;
    auto at_stop = [f, action] {
        if (!f->owner().target.is_stopped())
            return;
        ++stops;
        status = f->status_text();
        monitor& m = f->owner();
        stop_pc = m.target.cpu()->get_pc();
        if (stops == 1)
            m.add_execute_breakpoint(stop_pc, nullptr, 0, nullptr, 0);
        if (stops == 2) {
            picture = f->grab().toImage();
            m.remove_execute_breakpoint_at(stop_pc);
        }
        action("MON_DEBUGMENU_RUN")->trigger();
    };
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, f, at_stop);
    poll.start(5);
    action("MON_DEBUGMENU_BREAK")->trigger();
    for (int i = 0; i < 20 && stops < 2; ++i)
        frames(1);
    poll.stop();
    ASSERT_EQ(stops, 2);
    EXPECT_TRUE(status.startsWith(QStringLiteral("Breakpoint on execute"))) << status.toStdString();
    disassembly_view* d = nullptr;
    for (monitor_view* v : f->views())
        if (auto* found = dynamic_cast<disassembly_view*>(v))
            d = found;
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->pc_line(), stop_pc & 0x07ffffff);
    EXPECT_TRUE(d->line_text(d->cursor()).contains(QLatin1Char('>')));
    // The picture holds the views' text: dark pixels on white.
    ASSERT_FALSE(picture.isNull());
    int dark = 0;
    for (int y = 0; y < picture.height(); y += 2)
        for (int x = 0; x < picture.width(); x += 2)
            dark += qGray(picture.pixel(x, y)) < 64;
    EXPECT_GT(dark, 200);
    f->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(monitor_of(0), nullptr);
    frames(2);
    // Later tests run without the debugger.
    debugger_installed = {};
    debugger_control = {};
    machine.running = nullptr;
    machine.enter_monitor = nullptr;
    machine.close_monitors = nullptr;
    commands.open_monitor = nullptr;
    set_monitor_ini_path("");
}

// A window moved over the picture and away again while no frames run: the
// picture on the screen is the last frame again, not what covered it.
TEST_F(qt_machine, an_expose_while_no_frames_run_redraws_the_last_frame) {
    frames(4);
    QWindow* output = video_window();
    ASSERT_NE(output, nullptr);
    auto settle = [](int milliseconds) {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < milliseconds) {
            QApplication::processEvents(QEventLoop::AllEvents, 10);
            QThread::msleep(5);
        }
    };
    settle(200);
    auto on_screen = [&](int x, int y) {
        QImage grab = QGuiApplication::primaryScreen()->grabWindow(output->winId()).toImage();
        return shown(grab.scaled(640, 480), x, y);
    };
    ASSERT_TRUE(near(on_screen(24, 24), red));
    // To the main window the machine is stopped (no frames run); the menu
    // command is what start-up installs.
    const machine_link kept = machine;
    machine = machine_link{};
    machine.running = [] { return false; };
    commands.redraw_display = ::redraw_display;
    QWidget cover;
    cover.setWindowFlags(Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
    cover.setAutoFillBackground(true);
    QPalette p = cover.palette();
    p.setColor(QPalette::Window, Qt::white);
    cover.setPalette(p);
    cover.setGeometry(QRect(output->mapToGlobal(QPoint(0, 0)), output->size()));
    cover.show();
    settle(300);
    ASSERT_TRUE(near(on_screen(200, 200), {255, 255, 255})) << "the cover is not over the picture";
    cover.hide();
    settle(300);
    EXPECT_TRUE(near(on_screen(24, 24), red));
    EXPECT_TRUE(near(on_screen(200, 200), background));
    commands.redraw_display = nullptr;
    machine = kept;
}

// PS2 mode in the window: the test ROM's two processors run, the GS's
// (black) picture is shown at each vertical blank and shown again on a
// repaint while paused.
class qt_machine_ps2 : public qt_machine {
public:
    std::string text;
    void before_build() override {
        use_ps2_mode();
        machine_mode = 1;
        settings.bios_path[1] = guest_bios("ps2_hello");
        settings.cpu_mode = {0, 0};
        set_console_sink([this](char c) { text += c; });
        get_file_system()->search_path_text = ";" + dir.path();  // the drive's cmos.bin
    }
    // The machine built again as -d builds it; false when the GS did not
    // get its hardware back end.
    bool rebuild_with_gs_gl() {
        destroy_machine();
        text.clear();
        use_d3d_renderer = true;
        const bool built = build_machine();
        use_d3d_renderer = false;
        EXPECT_TRUE(built);
        return built && dynamic_cast<gs_gl*>(ps2_gs->renderer);
    }
    ~qt_machine_ps2() override {
        get_file_system()->search_path_text = ";";
        set_console_sink(nullptr);
        ps2_builder = nullptr;
    }
};

TEST_F(qt_machine_ps2, the_rom_runs_in_the_window_and_its_black_picture_is_shown) {
    frames(4);
    EXPECT_EQ(text, "ee: started\niop: started\nvblank 1\nfield 1\nvblank 2\nfield 0\nvblank 3\nfield 1\ndone\n");
    QImage out = video_read_output();
    ASSERT_EQ(out.size(), QSize(640, 480));
    for (int y : {0, 120, 239})
        for (int x : {0, 160, 319})
            EXPECT_TRUE(near(shown(out, x, y), {0, 0, 0}, 2)) << x << "," << y;
    redraw_display();
    EXPECT_EQ(video_read_output().size(), QSize(640, 480));
}

// -d in PS2 mode: a ROM's frame drawn by the GS's hardware back end is
// the picture its software back end shows, handed to the output without
// a read-back.
class qt_machine_ps2_draw : public qt_machine_ps2 {
public:
    void before_build() override {
        qt_machine_ps2::before_build();
        settings.bios_path[1] = guest_bios("ps2_gs_draw");
    }
};

TEST_F(qt_machine_ps2_draw, the_gs_hardware_back_end_shows_the_software_back_ends_picture) {
    frames(6);
    ASSERT_NE(text.find("done"), std::string::npos) << text;
    const QImage soft = video_read_output();
    // ALP 0xff over black: each channel x 255 >> 8.
    EXPECT_TRUE(near(rgb{qRed(soft.pixel(1, 1)), qGreen(soft.pixel(1, 1)), qBlue(soft.pixel(1, 1))}, {127, 63, 31}, 2));
    EXPECT_TRUE(near(rgb{qRed(soft.pixel(7, 3)), qGreen(soft.pixel(7, 3)), qBlue(soft.pixel(7, 3))}, {79, 79, 111}, 2));
    if (!rebuild_with_gs_gl())
        GTEST_SKIP() << "no OpenGL 3.3 core context for the GS back end";
    frames(6);
    ASSERT_NE(text.find("done"), std::string::npos) << text;
    const QImage hardware = video_read_output();
    ASSERT_EQ(hardware.size(), soft.size());
    // The upper half: the on-screen text along the bottom is drawn over
    // the hardware back end's picture only.
    int differ = 0, first_x = -1, first_y = -1;
    for (int y = 0; y < soft.height() / 2; ++y)
        for (int x = 0; x < soft.width(); ++x)
            if (soft.pixel(x, y) != hardware.pixel(x, y)) {
                if (!differ++)
                    first_x = x, first_y = y;
            }
    EXPECT_EQ(differ, 0) << "first at " << first_x << "," << first_y << ": " << std::hex << soft.pixel(first_x, first_y)
                         << " and " << hardware.pixel(first_x, first_y);
    // The output took each picture from the GL side.
    EXPECT_EQ(static_cast<gs_gl*>(ps2_gs->renderer)->display_read_backs, 0u);
    EXPECT_EQ(static_cast<gs_gl*>(ps2_gs->renderer)->gl_errors, 0u);
}

// A scene a ROM draws through the data paths in PS2 mode is drawn by the
// software GS and shown in the window: the screenshot of the output has
// the colours worked out for the scene.
class qt_machine_ps2_scene : public qt_machine_ps2 {
public:
    void before_build() override {
        qt_machine_ps2::before_build();
        settings.bios_path[1] = guest_bios("ps2_gs_scene");
    }
    // Runs the ROM until it has drawn, then checks the picture shown.
    void expect_the_scene() {
        for (int i = 0; i < 20 && text.find("done\n") == std::string::npos; ++i)
            frames(1);
        frames(1);
        ASSERT_EQ(text, "ee: gs scene\ndrawn\ndone\n");
        const QImage out = video_read_output();
        ASSERT_EQ(out.size(), QSize(640, 480));
        for (const gs_rom_scene_point& p : gs_rom_scene_points) {
            const QRgb c = out.pixel(p.x, p.y);
            EXPECT_TRUE(near({qRed(c), qGreen(c), qBlue(c)}, {p.shown_r, p.shown_g, p.shown_b}, 2))
                << p.what << ": " << qRed(c) << "," << qGreen(c) << "," << qBlue(c);
        }
    }
};

TEST_F(qt_machine_ps2_scene, the_drawn_scene_shows_in_the_window) {
    expect_the_scene();
}

// -d: the same scene drawn by the GS's hardware back end.
TEST_F(qt_machine_ps2_scene, the_hardware_back_end_shows_the_same_scene) {
    if (!rebuild_with_gs_gl())
        GTEST_SKIP() << "no OpenGL 3.3 core context for the GS back end";
    expect_the_scene();
    EXPECT_EQ(static_cast<gs_gl*>(ps2_gs->renderer)->gl_errors, 0u);
}

// A disc image inserted by the menu in PS2 mode reaches the drive, whose
// test ROM program reads it.
class qt_machine_ps2_disc : public qt_machine_ps2 {
public:
    void before_build() override {
        qt_machine_ps2::before_build();
        settings.bios_path[1] = guest_bios("ps2_cdvd");
    }
};

TEST_F(qt_machine_ps2_disc, the_guest_reads_a_disc_inserted_by_the_menu) {
    std::string image = dir.file("game.iso");
    {
        std::ofstream out(image, std::ios::binary);
        std::string sector(2048, 'q');
        for (int i = 0; i < 20; ++i)
            out << sector;
    }
    static std::string chosen;
    chosen = image;
    auto attach_before = commands.attach_cd;
    commands.attach_cd = ::attach_cd;
    build_main_menu();
    QTimer::singleShot(0, [] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        dialog->selectFile(QString::fromStdString(chosen));
        QMetaObject::invokeMethod(dialog, "accept");
    });
    find_menu_action(id_insert_cd_image)->trigger();
    commands.attach_cd = attach_before;
    EXPECT_EQ(current_disc_path(), image);
    for (int i = 0; i < 60 && text.find("done\n") == std::string::npos; ++i)
        frames(1);
    EXPECT_NE(text.find("type 12\n"), std::string::npos) << text;
    // Sectors 16 and 17 in the 2048-byte layout: all 'q'.
    u32 weight = 0;
    for (u32 i = 0; i < 4096; ++i)
        weight += 'q' * (i % 251 + 1);
    char line[40];
    std::snprintf(line, sizeof line, "0800 1 00 71717171 %08x\n", weight);
    EXPECT_NE(text.find(line), std::string::npos) << text;
}

// A test BIOS that draws its scene by DMA every frame.
class qt_machine_scene : public qt_machine {
public:
    void before_build() override { settings.bios_path[0] = guest_bios("bios_gpu_scene"); }
};

// A frame captured from the monitor; choosing a command in the tree puts
// the frame replayed up to it in the main window's picture.
TEST_F(qt_machine_scene, the_monitor_replays_a_captured_frame_into_the_picture) {
    frames(3);
    set_monitor_ini_path(dir.file("qel.ini"));
    monitor_frame* f = open_monitor_window(0);
    ASSERT_NE(f, nullptr);
    gpu_monitor_view* v = nullptr;
    for (monitor_view* view : f->views())
        if (auto* g = dynamic_cast<gpu_monitor_view*>(view))
            v = g;
    ASSERT_NE(v, nullptr);
    ASSERT_TRUE(v->start_capture(1));
    for (int i = 0; i < 6 && !v->capture(); ++i)
        frames(1);
    ASSERT_NE(v->capture(), nullptr);
    auto choose = [v](const char* text) {
        for (QTreeWidgetItemIterator it(v->tree()); *it; ++it)
            if ((*it)->text(0) == QLatin1String(text)) {
                v->tree()->setCurrentItem(*it);
                return true;
            }
        return false;
    };
    constexpr rgb black{0, 0, 0};
    ASSERT_TRUE(choose("polyg3"));
    QImage out = video_read_output();
    EXPECT_TRUE(near(shown(out, 102, 102), red, 40));
    EXPECT_TRUE(near(shown(out, 40, 20), {0, 255, 0}, 12));
    ASSERT_TRUE(choose("rect"));
    out = video_read_output();
    EXPECT_TRUE(near(shown(out, 102, 102), black));  // the triangle comes later
    EXPECT_TRUE(near(shown(out, 40, 20), {0, 255, 0}, 12));
    f->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    set_monitor_ini_path("");
    debugger_fallback_stopped = false;
    for (s32& flag : debugger_fallback_run_flags)
        flag = 1;
}

// SDL's disk driver writes what the device plays into a file.
class qt_machine_sound : public qt_machine {
public:
    std::string file = dir.file("sound.raw");
    void before_build() override {
        sound_output_shutdown();
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
        fe.sound_device_select(nullptr);
        ASSERT_NE(fe.sound_device_current(), nullptr);
    }
};

TEST_F(qt_machine_sound, the_guest_tone_reaches_the_sound_device) {
    frames(30);
    reset_machine_globals();
    sound_output_shutdown();
    std::ifstream in(file, std::ios::binary);
    std::vector<s16> samples;
    s16 left, right;
    while (in.read(reinterpret_cast<char*>(&left), 2) && in.read(reinterpret_cast<char*>(&right), 2))
        samples.push_back(left);
    ASSERT_GT(samples.size(), 4410u);

    // A square wave of 28 ADPCM samples at a quarter of 44100 Hz: halves
    // of 56 output samples each, high and low in turn.
    std::map<size_t, int> halves;  // length -> count
    size_t run = 0;
    for (size_t i = 1; i < samples.size(); ++i) {
        if (samples[i] != 0 && (samples[i] > 0) != (samples[i - 1] > 0)) {
            ++halves[run];
            run = 0;
        }
        ++run;
    }
    int near_56 = halves[55] + halves[56] + halves[57];
    int total = 0;
    for (auto [length, count] : halves)
        total += count;
    EXPECT_GT(near_56, 10);
    EXPECT_GT(near_56 * 2, total);
}

}  // namespace
