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
        (void)load(*t, QLocale::system());
        return t;
    }();
    return *translator;
}

bool Translations::load(QTranslator& translator, const QLocale& locale)
{
    initResources();
    // Tries each UI language of the locale (zh_CN, zh, ...); English needs no file.
    return translator.load(locale, QStringLiteral("upload-agent"), QStringLiteral("_"), QStringLiteral(":/i18n"));
}

void Translations::install() { QCoreApplication::installTranslator(&forSystemLocale()); }

QString Translations::text(const char* context, const char* source)
{
    const QString translated = forSystemLocale().translate(context, source);
    return translated.isEmpty() ? QString::fromUtf8(source) : translated;
}
