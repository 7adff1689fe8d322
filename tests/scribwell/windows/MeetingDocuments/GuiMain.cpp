// The documents need fonts, so every test runs inside an offscreen GUI application.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QGuiApplication>

namespace {
class GuiEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        static int argc = 1;
        static char name[] = "scribwell_meetingdocuments_tests";
        static char* argv[] = {name, nullptr};
        application_ = new QGuiApplication(argc, argv);
    }
    void TearDown() override { delete application_; }

private:
    QGuiApplication* application_ = nullptr;
};
auto* const environment = ::testing::AddGlobalTestEnvironment(new GuiEnvironment);
}  // namespace
