// Full screen on a bare X server (xvfb-run starts no window manager):
// nobody answers the window's full-screen request there, and still the
// window covers the whole screen, and comes back to its size after.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QMainWindow>
#include <QScreen>

#include "../fake_machine.h"
#include "src/win/main_window.h"

namespace {

// Lets the X server and Qt settle until the window's geometry is want (or
// a second has passed); the geometry then.
QRect settle(QWidget* w, const QRect& want) {
    QElapsedTimer clock;
    clock.start();
    while (w->geometry() != want && clock.elapsed() < 1000)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    return w->geometry();
}

TEST(full_screen, covers_the_screen_without_a_window_manager) {
    fake_machine::install();
    ASSERT_TRUE(create_main_window());
    QMainWindow* w = get_main_window();
    set_screen_mode(true);
    w->resize(400, 300);
    QRect window = settle(w, QRect(w->pos(), QSize(400, 300)));
    QRect screen = w->screen()->geometry();
    ASSERT_NE(window, screen);

    set_screen_mode(false);
    EXPECT_EQ(settle(w, screen), screen);
    set_screen_mode(true);
    EXPECT_EQ(settle(w, window).size(), window.size());
    destroy_main_window();
    QApplication::processEvents();
}

}  // namespace
