// The program's icon (an upload arrow) in every size rendered from its SVG.
#pragma once
#include <QIcon>

class AppIcon {
public:
    // Needs the application object (QIcon is a GUI type).
    static QIcon icon();
};
