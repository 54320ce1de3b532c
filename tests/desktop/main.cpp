// The desktop tests run on a real QApplication inside the session bus and X server that their
// CTest entry starts (dbus-run-session, xvfb-run).
#include <cstdlib>

#include <QApplication>

#include <gtest/gtest.h>

#include "TestSupport.hpp"

int main(int argc, char** argv) {
    // A desktop session has a private runtime folder; without one Qt warns on every start of
    // marlet and makes its own below the temporary folder the tests watch.
    corvid::testing::TemporaryFolder runtime;
    std::filesystem::permissions(runtime.path(), std::filesystem::perms::owner_all);
    ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);

    QApplication application(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
