// Every window test runs on Qt's offscreen platform, under one application
// object made before the first test.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>

namespace {

class qt_environment : public ::testing::Environment {
public:
    void SetUp() override {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        static int argc = 1;
        static char name[] = "test_win";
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

[[maybe_unused]] const auto* registered = ::testing::AddGlobalTestEnvironment(new qt_environment);

}  // namespace
