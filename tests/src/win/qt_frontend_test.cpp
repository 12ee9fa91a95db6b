/*
 * Drives a qt_frontend through its own calls and compares what comes back: languages, filled-in
 * messages, the first start's dialog, switches and file names; the last test checks the host input
 * and the window cursor. The registered languages are shared by the whole program, so a language
 * test clears them before registering its own and again at its end. ui_message and status_text are
 * free functions, so set_frontend has to name the frontend before they are called.
 */
#include "src/win/qt_frontend.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "src/debugger/monitor.h"
#include "src/host_input.h"
#include "src/scan_codes.h"
#include "src/win/keyboard.h"
#include "src/win/language_file.h"
#include "src/win/language.h"
#include "src/win/language_tables.h"
#include "src/win/main_window.h"

#include <QApplication>
#include <QDialog>
#include <QTimer>
#include <QWidget>

namespace {

// A UTF-16 language file in the test folder; answers its path.
std::string write_language_file(const char* name, const std::u16string& text) {
    std::string path = std::string(getenv("QEL_TEST_TMP") ? getenv("QEL_TEST_TMP") : "/tmp") + "/" + name;
    FILE* f = std::fopen(path.c_str(), "wb");
    EXPECT_TRUE(f);
    if (!f)
        return path;
    // Low byte first, whatever the host's own order, so U+FEFF goes out as FF FE. That mark has to
    // be in the caller's text; nothing is added here.
    for (char16_t c : text) {
        std::fputc(c & 0xff, f);
        std::fputc(c >> 8, f);
    }
    std::fclose(f);
    return path;
}

}  // namespace

TEST(qt_frontend_languages, load_select_and_name_through_the_interface) {
    clear_languages();
    qt_frontend fe;
    fe.load_builtin_languages();
    fe.set_fallback_language(u"English");
    ASSERT_TRUE(fe.select_language(u"English"));

    std::string path =
        write_language_file("fe_lang.lng", u"\ufeffLANGUAGE \"Klingon\"\r\nGENERIC_ERROR \"bIlujpu'\"\r\n");
    EXPECT_TRUE(fe.load_language_file(path.c_str(), nullptr));
    EXPECT_FALSE(fe.load_language_file("/no/such/file.lng", nullptr));
    EXPECT_FALSE(fe.select_language(u"Vulcan"));
    ASSERT_TRUE(fe.select_language(u"Klingon"));
    EXPECT_EQ(fe.current_language_name(), u"Klingon");
    EXPECT_EQ(std::u16string(fe.lookup_string("GENERIC_ERROR")), u"bIlujpu'");
    EXPECT_EQ(std::u16string(fe.lookup_string("GENERIC_WARNING")), u"Warning");
    std::remove(path.c_str());
    clear_languages();
}

// A core message takes its format through lookup_format: a translation
// whose conversions differ from English's is not used.
TEST(qt_frontend_languages, messages_fill_checked_formats) {
    clear_languages();
    qt_frontend fe;
    set_frontend(&fe);
    fe.load_builtin_languages();
    fe.set_fallback_language(u"English");
    ASSERT_TRUE(fe.select_language(u"Français"));
    EXPECT_EQ(ui_message("MISC_NOTVALIDBIOS", {"x.bin"}), u"x.bin n'est pas une image BIOS valide");
    // The literal is split after \xa9 because a hex escape takes in every hex digit that follows
    // it, and the c of "cution" is one.
    EXPECT_EQ(status_text("STATUSMSG_EXECBREAKPOINT", {0x1234u, 0x80010000u}),
              "Point d'arr\xc3\xaat d'ex\xc3\xa9" "cution \xc3\xa0 1234 (v80010000)");
    // Neither format fits its arguments: the first has three conversions for one string, the
    // second would read the number 0x100c as a string pointer. English text in the results shows
    // that they were passed over although Bad is selected.
    ASSERT_TRUE(register_language_text(u"LANGUAGE \"Bad\"\nMISC_NOTVALIDBIOS \"%S %n %s\"\n"
                                       u"STATUSMSG_MEMWRITEBREAKPOINT \"%s\"\n"));
    ASSERT_TRUE(fe.select_language(u"Bad"));
    EXPECT_EQ(ui_message("MISC_NOTVALIDBIOS", {"x.bin"}), u"x.bin is not a valid BIOS image");
    EXPECT_EQ(status_text("STATUSMSG_MEMWRITEBREAKPOINT", {0x100cu}), "Breakpoint on memory write (100c)");
    // fe is a local object, so the global pointer to it has to go before the test returns.
    set_frontend(nullptr);
    clear_languages();
}

// The first start asks for a language only when there is one to choose:
// with English alone nothing holds the start up.
TEST(qt_frontend_languages, the_first_start_dialog_needs_a_choice) {
    clear_languages();
    qt_frontend fe;
    register_language(language_table_from_resource(builtin_languages[0]));
    int shown = 0;
    auto answer_next_dialog = [&] {
        // choose_language does not return while its dialog is open, so the answer is queued
        // beforehand and the dialog's own event loop fires the timer.
        QTimer::singleShot(0, [&] {
            if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
                ++shown;
                dialog->reject();
            }
        });
    };
    answer_next_dialog();
    EXPECT_FALSE(fe.choose_language());
    // No dialog has run the queued timer, so it is run here; left pending, it could fire in the
    // second dialog's loop and be counted there.
    QApplication::processEvents();
    EXPECT_EQ(shown, 0);

    std::string path = write_language_file("fe_choice.lng", u"\ufeffLANGUAGE \"Klingon\"\r\n");
    ASSERT_TRUE(fe.load_language_file(path.c_str(), nullptr));
    answer_next_dialog();
    EXPECT_FALSE(fe.choose_language());  // cancelled
    EXPECT_EQ(shown, 1);
    std::remove(path.c_str());
    clear_languages();
}

TEST(qt_frontend_services, drive_paths_and_switches_reach_the_services) {
    qt_frontend fe;
    EXPECT_EQ(fe.open_cd_drive("image.cue"), nullptr);
    bool done = false;
    const char* rest = "";
    EXPECT_FALSE(fe.parse_frontend_switch('z', &rest, &done));
    EXPECT_TRUE(fe.parse_frontend_switch('R', &rest, &done));
}

TEST(qt_frontend_services, a_screenshot_name_is_a_plain_file_name_built_from_the_boot_name) {
    qt_frontend fe;
    std::string name = fe.make_timestamped_name("../SLUS_123.45;1", "png");
    EXPECT_EQ(name.find('/'), std::string::npos) << name;
    // The leading dots are gone, and the slash and the semicolon have each become an underscore.
    // rfind from position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(name.rfind("_SLUS_123.45_1_", 0), 0u) << name;
    EXPECT_EQ(name.substr(name.size() - 4), ".png");
}

TEST(qt_host_input, the_pads_see_the_polled_keys_and_set_the_gun_cursor_on_the_picture) {
    host_keyboard& keyboard = the_keyboard();
    ASSERT_TRUE(keyboard.init());
    keyboard.acquire();
    // Takes the place of a key press: poll turns this live state into what keyboard_key_down
    // answers.
    keyboard.live[dik_left] = 0x80;
    host_input& input = qt_host_input();
    EXPECT_FALSE(input.keyboard_key_down(dik_left));  // not polled yet
    keyboard.poll(nullptr);
    EXPECT_TRUE(input.keyboard_key_down(dik_left));
    EXPECT_FALSE(input.keyboard_key_down(dik_right));
    keyboard.release_all();
    keyboard.shutdown();

    ASSERT_TRUE(create_main_window());
    input.set_window_cursor(cross_cursor, false);
    EXPECT_EQ(picture_widget()->cursor().shape(), Qt::CrossCursor);
    input.reset_window_cursor();
    EXPECT_EQ(picture_widget()->cursor().shape(), Qt::ArrowCursor);
    destroy_main_window();
}
