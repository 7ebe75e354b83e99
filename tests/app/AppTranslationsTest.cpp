/*
 * Checks installQtTranslations through what QCoreApplication::translate gives back afterwards:
 * English for a folder with no catalogues, something else once Russian ones load. Both tests work
 * on the one application object, which must exist before they run. The first expects English, so
 * it needs that object to have no Russian catalogue yet.
 */
#include "app/AppTranslations.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QTemporaryDir>

namespace {

bool russianQtCatalogueInstalled()
{
    const QDir folder(QLibraryInfo::path(QLibraryInfo::TranslationsPath));
    return folder.exists(QStringLiteral("qt_ru.qm")) || folder.exists(QStringLiteral("qtbase_ru.qm"));
}

TEST(AppTranslations, AFolderWithoutRussianCataloguesChangesNothing)
{
    QTemporaryDir empty;
    ASSERT_TRUE(empty.isValid());
    EXPECT_FALSE(installQtTranslations(*QCoreApplication::instance(), empty.path()));
    // With no matching translation, translate returns the source text, so getting "Cancel" back
    // shows that nothing was loaded.
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Cancel"));
}

// Message box buttons, the file dialog and the text editor's context menu
// speak Russian once the system's catalogues are loaded.
TEST(AppTranslations, QtsOwnTextsBecomeRussian)
{
    if (!russianQtCatalogueInstalled())
        GTEST_SKIP() << "Qt's Russian catalogues (qt6-translations-l10n) are not installed";
    ASSERT_TRUE(installQtTranslations(*QCoreApplication::instance()));
    const struct
    {
        const char *context;
        const char *source;
    } texts[] = {
        {"QPlatformTheme", "Cancel"},
        {"QPlatformTheme", "Save"},
        {"QFileDialog", "File &name:"},
        {"QWidgetTextControl", "&Copy"},
    };
    // An untranslated text comes back equal to its source, so inequality is enough here; only
    // "Cancel" below has its exact wording checked.
    for (const auto &text : texts)
        EXPECT_NE(QCoreApplication::translate(text.context, text.source), QString::fromUtf8(text.source))
            << text.context << " " << text.source;
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Отмена"));
}

} // namespace
