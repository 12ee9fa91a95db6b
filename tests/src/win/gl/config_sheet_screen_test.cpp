// File > Configuration... on a real X server: the sheet comes up over the
// main window, and what the screen shows there is the sheet.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QImage>
#include <QMainWindow>
#include <QPixmap>
#include <QScreen>
#include <QTabWidget>
#include <QTimer>

#include "src/win/config_sheet.h"
#include "src/win/language.h"
#include "src/win/main_window.h"

namespace {

TEST(config_sheet_screen, the_file_menu_opens_the_sheet_on_screen) {
    clear_languages();
    load_builtin_languages();
    set_fallback_language(find_language(u"English"));
    set_current_language(find_language(u"English"));
    commands = menu_commands{};
    commands.run_config_sheet = run_config_sheet;
    ASSERT_TRUE(create_main_window());
    QAction* item = find_menu_action(id_configuration);
    ASSERT_NE(item, nullptr);
    ASSERT_TRUE(item->isEnabled());

    static QImage screen, drawn;
    static QRect where;
    static QStringList tabs;
    screen = drawn = QImage();
    tabs.clear();
    // Once the sheet is up and painted: the whole screen, then the sheet
    // as it draws itself; Cancel closes it.
    QTimer::singleShot(300, [] {
        auto* sheet = dynamic_cast<config_sheet*>(QApplication::activeModalWidget());
        ASSERT_NE(sheet, nullptr);
        for (int i = 0; i < sheet->tabs()->count(); ++i)
            tabs << sheet->tabs()->tabText(i);
        QApplication::processEvents();
        screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
        where = QRect(sheet->mapToGlobal(QPoint(0, 0)), sheet->size());
        drawn = sheet->grab().toImage().convertToFormat(QImage::Format_RGB32);
        sheet->reject();
    });
    item->trigger();  // returns when the sheet closes

    EXPECT_EQ(tabs.value(0), "Paths");
    EXPECT_EQ(tabs.value(6), "Misc");
    ASSERT_FALSE(screen.isNull());
    ASSERT_FALSE(drawn.isNull());
    ASSERT_TRUE(screen.rect().contains(where)) << where.x() << " " << where.y();
    // Sample a grid over the sheet: the screen shows what the sheet drew.
    int same = 0, samples = 0;
    for (int y = 4; y < where.height() - 4; y += 16)
        for (int x = 4; x < where.width() - 4; x += 16) {
            ++samples;
            same += screen.pixel(where.x() + x, where.y() + y) == drawn.pixel(x * drawn.width() / where.width(),
                                                                              y * drawn.height() / where.height());
        }
    EXPECT_GT(same * 10, samples * 9) << same << " of " << samples;
    // And it is no empty screen: the sheet's background is not the root's.
    QRgb root = screen.pixel(screen.width() - 1, screen.height() - 1);
    EXPECT_NE(screen.pixel(where.center()), root);

    destroy_main_window();
    commands = menu_commands{};
    clear_languages();
}

}  // namespace
