// Selection dialogs and the clipboard (GUI thread); not built yet.
#include "mainwindow.h"

void MainWindow::slot_openFiles(SingleData&) {}
void MainWindow::slot_openFolder(SingleData&) {}
void MainWindow::slot_paste(SingleData&) {}
