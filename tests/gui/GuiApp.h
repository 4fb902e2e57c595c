// The one QApplication of the in-process GUI tests, made on first use on the test thread.
#pragma once
#include <QApplication>

#include "SingleData.h"

inline QApplication& guiApp()
{
    static int argc = 1;
    static char name[] = "gui_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* instance = [] {
        QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
        auto* a = new QApplication(argc, argv);
        qRegisterMetaType<SingleData>("SingleData");
        qRegisterMetaType<SingleData>("SingleData&");
        return a;
    }();
    return *instance;
}
