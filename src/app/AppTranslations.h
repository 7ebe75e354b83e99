#pragma once

#include <QString>

class QCoreApplication;

// Qt's own texts (the buttons of message boxes, the file dialogs, the text
// editor's context menu) in Russian, like the rest of the program. They come
// from the system's Qt translations (Debian: qt6-translations-l10n) in
// `folder`; the default is the folder Qt was installed with. False when no
// Russian translation is found there: Qt's texts then stay English.
bool installQtTranslations(QCoreApplication &application, const QString &folder = {});
