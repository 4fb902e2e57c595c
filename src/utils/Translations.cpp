#include "utils/Translations.h"

#include <QCoreApplication>
#include <QLocale>
#include <QTranslator>

// Q_INIT_RESOURCE declares the resource's function in the enclosing namespace: global here.
static void initResources() { Q_INIT_RESOURCE(i18n); }

QTranslator& Translations::forSystemLocale()
{
    static QTranslator* translator = [] {
        initResources();
        // Made once and kept for the life of the process: the application holds it by pointer.
        auto* t = new QTranslator();
        // Tries each UI language of the locale (zh_CN, zh, ...); English needs no file.
        (void)t->load(QLocale::system(), QStringLiteral("upload-agent"), QStringLiteral("_"), QStringLiteral(":/i18n"));
        return t;
    }();
    return *translator;
}

void Translations::install() { QCoreApplication::installTranslator(&forSystemLocale()); }

QString Translations::text(const char* context, const char* source)
{
    const QString translated = forSystemLocale().translate(context, source);
    return translated.isEmpty() ? QString::fromUtf8(source) : translated;
}
