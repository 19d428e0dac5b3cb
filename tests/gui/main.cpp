// The window's tests run with a real QApplication on the offscreen platform unless a platform is
// named. The desktop's proxy look-up program lives in the build's folder, not beside them.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>

#include "MockServiceProcess.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("QUORVANE_PROXY_LOOKUP", BuiltProgram("quorvane-proxy-lookup").c_str(), 0);
    QApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
