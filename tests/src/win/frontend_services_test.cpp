/*
 * Checks the front end's helpers from outside: command-line switches, the recognition of CD drive
 * paths, timestamped file names and the confirmation box. The switch parser answers through global
 * flags as well as its result, so the test that sets them puts them back before it ends. The
 * confirmation blocks while it is open, so its answer is queued on the event loop beforehand.
 */
#include "src/win/frontend_services.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QAbstractButton>
#include <QTimer>

#include "english_texts.h"
#include "src/win/main_window.h"

TEST(frontend_switches, usage_text) {
    EXPECT_EQ(frontend_usage(),
              "         -d                 Use OpenGL gpu driver\n"
              "         -R                 Use Mesa software rasterizer\n"
              "         -l                 Enable log\n"
              "         -b                 Break before boot\n"
              "         -B                 Break r5900 before boot\n"
              "         -V                 Break VU1 at mscal/mscnt\n"
              "         -x                 Show CD drive device paths\n");
}

TEST(frontend_switches, letters) {
    EXPECT_FALSE(parse_frontend_switch('q'));
    EXPECT_FALSE(parse_frontend_switch('D'));  // case counts
    EXPECT_TRUE(parse_frontend_switch('V'));
    EXPECT_TRUE(vu1_break_at_mscal);
    EXPECT_TRUE(parse_frontend_switch('d'));
    EXPECT_TRUE(use_d3d_renderer);
    // The x switch prints while it is being parsed, so the capture has to start before the call.
    // The text depends on the machine's drives, hence only a check that there is some.
    testing::internal::CaptureStdout();
    EXPECT_TRUE(parse_frontend_switch('x'));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(out.empty());
    EXPECT_FALSE(window_enabled);
    EXPECT_FALSE(create_main_window());  // -x: no window, no machine
    // These flags are shared by the whole process: left as they are, a later test could not create
    // the main window.
    window_enabled = true;
    use_d3d_renderer = vu1_break_at_mscal = false;
}

// The sr and scd names need a number and nothing after it: /dev/sr12 passes, /dev/sr and
// /dev/sr0p1 fail. The cdrom, cdrw, dvd and dvdrw names pass here with or without one.
TEST(frontend_drives, drive_paths) {
    struct row {
        const char* path;
        bool drive;
    };
    const row rows[] = {
        {"/dev/sr0", true},    {"/dev/sr12", true},    {"/dev/scd1", true},   {"/dev/cdrom", true},
        {"/dev/cdrom1", true}, {"/dev/cdrw", true},    {"/dev/dvd", true},    {"/dev/dvdrw0", true},
        {"/dev/sr", false},    {"/dev/sda", false},    {"/dev/sr0p1", false}, {"/dev/cdrom/x", false},
        {"sr0", false},        {"/dev/sr-1", false},   {"D:", false},         {"D:\\", false},
        {"", false},           {"/dev/", false},       {"/home/sr0", false},  {"/dev/sr0 ", false},
    };
    for (const row& r : rows)
        EXPECT_EQ(is_cd_drive_path(r.path), r.drive) << r.path;
}

TEST(frontend_drives, open_cd_drive_ignores_image_paths) {
    EXPECT_EQ(open_cd_drive("game.cue"), nullptr);
    EXPECT_EQ(open_cd_drive(nullptr), nullptr);
}

TEST(frontend_files, timestamped_names) {
    // A std::tm counts months from 0 and years from 1900, so month 2 and year 124 come out as
    // 032024 after the day 05. The last argument, 10, is padded to 0010.
    std::tm t{};
    t.tm_mday = 5;
    t.tm_mon = 2;
    t.tm_year = 124;
    t.tm_hour = 7;
    t.tm_min = 8;
    t.tm_sec = 9;
    EXPECT_EQ(make_timestamped_name("game", "png", t, 10), "game_05032024_070809_0010.png");
    // An overlong base does not fail: the whole result is cut to 259 characters.
    std::string long_base(400, 'a');
    EXPECT_EQ(make_timestamped_name(long_base.c_str(), "png", t, 10).size(), 259u);
}

// The invalid-BIOS question: its buttons say what each does; Cancel
// answers false.
TEST(frontend_messages, a_confirmation_names_its_buttons) {
    use_english_texts();
    QStringList seen;
    // Fires inside the box's own event loop, once confirm_warning has opened it. Queued after that
    // call it would come too late, since the call returns only when the box closes.
    QTimer::singleShot(0, [&seen] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        seen << box->button(QMessageBox::Ok)->text() << box->button(QMessageBox::Cancel)->text();
        box->button(QMessageBox::Cancel)->click();
    });
    EXPECT_FALSE(confirm_warning(u"odd.bin is not a valid BIOS image", u"Run this image anyway", u"Quit: no BIOS"));
    EXPECT_EQ(seen, QStringList({"Run this image anyway", "Quit: no BIOS"}));
    clear_languages();
}
