#include "app/AppTranslations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

bool installQtTranslations(QCoreApplication &application, const QString &folder)
{
    const QString from = folder.isEmpty() ? QLibraryInfo::path(QLibraryInfo::TranslationsPath) : folder;
    const QLocale russian(QLocale::Russian, QLocale::Russia);
    // "qt" gathers the catalogues of every Qt module; an installation with
    // only the base module's catalogue still has the common texts.
    for (const char *catalogue : {"qt", "qtbase"}) {
        auto *translator = new QTranslator(&application);
        if (translator->load(russian, QString::fromLatin1(catalogue), QStringLiteral("_"), from)
            && QCoreApplication::installTranslator(translator))
            return true;
        delete translator;
    }
    return false;
}
