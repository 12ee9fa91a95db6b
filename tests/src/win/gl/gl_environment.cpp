// The GL tests open real windows on an X server (the test runs under
// xvfb-run) with Mesa's software rasteriser.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>

namespace {

class gl_environment : public ::testing::Environment {
public:
    void SetUp() override {
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
        static int argc = 1;
        static char name[] = "test_win_gl";
        static char* argv[] = {name, nullptr};
        app_ = new QApplication(argc, argv);
    }
    // The application stays until the process ends: closing the display
    // unloads the GL driver, and its allocations could no longer be told
    // apart from ours in a leak report.

private:
    QApplication* app_ = nullptr;
};

[[maybe_unused]] const auto* registered = ::testing::AddGlobalTestEnvironment(new gl_environment);

}  // namespace
