#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

#include <optional>

class DocumentController;
class PrompterSession;

// Text handed in from outside: vexlome read URLs and documents passed over
// D-Bus or dropped on the program, the clipboard entry, and the director's
// text. Each becomes a reading session or an opened document. Main thread only.
class TextIntake : public QObject
{
    Q_OBJECT

public:
    // Takes over the director server's callbacks.
    TextIntake(PrompterSession &session, DocumentController &documents, QObject *parent = nullptr);

    // True when the URL has the vexlome read form (whether or not a session
    // could start). Other URLs are ignored.
    bool handleURL(const QString &rawUrl);
    static std::optional<QString> textFromReadURL(const QString &rawUrl);
    // The clipboard entry: nullopt, or the error text when there is no text
    // or it is over the limit.
    std::optional<QString> readInQuorbell(const std::optional<QString> &pasteboardText);
    std::optional<QString> readClipboard();
    // A document or another file a script can come from, handed in by the
    // desktop: refused while the prompter shows, otherwise opened after the
    // unsaved-changes question. True when opened (or being read).
    bool openDocumentFromDesktop(const QUrl &url);

private:
    // A text over the limit is not read: the user is told, and the refusal
    // comes back.
    std::optional<QString> refuseOverLimit(const QString &text);

    PrompterSession &m_session;
    DocumentController &m_documents;
};
