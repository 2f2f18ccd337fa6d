// One real application object for the whole test program, on Qt's offscreen platform
// unless the caller chose another (a screenshot run uses xcb under Xvfb): the test
// programs' main gives QT_QPA_PLATFORM "offscreen" when it is absent. It is made
// on the first call, whose thread becomes Qt's main thread, and never destroyed:
// Qt's offscreen platform leaks its screens at each teardown.
#pragma once

#include <QApplication>

namespace link_test {

inline QApplication& application() {
    static QApplication* app = [] {
        static int argc = 1;
        static char name[] = "vectorworks_tests";
        static char* argv[] = {name, nullptr};
        return new QApplication(argc, argv);
    }();
    return *app;
}

}  // namespace link_test
