#include "utils/AppIcon.h"

// Q_INIT_RESOURCE declares the resource's function in the enclosing namespace: global here.
static void initIconResources() { Q_INIT_RESOURCE(icons); }

QIcon AppIcon::icon()
{
    initIconResources();
    QIcon icon;
    // The tray picks the size its panel needs; every size is drawn from the same SVG.
    for (const int size : {16, 22, 24, 32, 48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/icons/upload-agent-%1.png").arg(size), QSize(size, size));
    return icon;
}
