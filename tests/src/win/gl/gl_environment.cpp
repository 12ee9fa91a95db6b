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
    void TearDown() override {
        delete app_;
        app_ = nullptr;
    }

private:
    QApplication* app_ = nullptr;
};

[[maybe_unused]] const auto* registered = ::testing::AddGlobalTestEnvironment(new gl_environment);

}  // namespace
