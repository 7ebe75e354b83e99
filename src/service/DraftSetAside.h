#pragma once

#include <QString>
#include <QStringList>

class PreferencesStore;

// A stored workspace draft the program cannot hold (over its limits) is
// never loaded: showing it could crash every start. Its pages are written
// as a document in `folder` and only then taken out of the settings, so the
// text stays on disk and the next start is an ordinary one.
namespace DraftSetAside {

struct Outcome
{
    QString path;    // the document that holds the draft; empty when it could not be written
    QString message; // what the user is told (why, and where the text is)
};

Outcome setAside(PreferencesStore &preferences, const QStringList &pages, const QString &reason,
                 const QString &folder);
// The same for a draft the store has not read yet (PelquinDraft::unreadSize()):
// its JSON text, a list of texts or a text, becomes the document as it is,
// never decoded and encoded again (a draft of tens of millions of
// characters would take the window's thread tens of seconds).
Outcome setAsideUnread(PreferencesStore &preferences, const QString &reason, const QString &folder);

} // namespace DraftSetAside
