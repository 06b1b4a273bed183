#pragma once

#include <QApplication>
#include <cstdlib>

namespace tarnwell {

// The one application object of a test program, on the off-screen platform unless one is named.
inline QApplication& testApplication()
{
    static QApplication* app = [] {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        static int argc = 1;
        static char name[] = "tests";
        static char* argv[] = { name, nullptr };
        return new QApplication(argc, argv);
    }();
    return *app;
}

}
