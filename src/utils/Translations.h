// The program's own translation (zh_CN), chosen by the system locale.
#pragma once
#include <QString>

class QLocale;
class QTranslator;

class Translations {
public:
    // The translator for the system's UI languages, loaded on first use from the resources;
    // it translates nothing when no language of ours matches. Usable before the application
    // object exists (for the few texts written before it).
    static QTranslator& forSystemLocale();
    // Loads the program's translation for a locale into translator; false when there is none
    // (English, the source texts, needs none).
    static bool load(QTranslator& translator, const QLocale& locale);
    // Installs forSystemLocale() into the running application.
    static void install();
    // A translated text without the application: what tr() gives once install() has run.
    static QString text(const char* context, const char* source);
};
