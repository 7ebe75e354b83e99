/*
 * Brings text from outside into the prompter. Read URLs and clipboard text pass one length check
 * before the session reads them; a refused text raises an alert and goes no further. Director text
 * takes another way: the constructor hangs callbacks on the session's director server, and they
 * forward to the session directly. Files from the desktop go to the document controller, after a
 * check that no prompter is up and the question about unsaved changes.
 */
#include "service/TextIntake.h"

#include "core/ScriptLimits.h"
#include "overlay/NotchOverlayController.h"
#include "overlay/PrompterPanel.h"
#include "remote/DirectorServer.h"
#include "service/DocumentController.h"
#include "service/PrompterSession.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QPointer>

TextIntake::TextIntake(PrompterSession &session, DocumentController &documents, QObject *parent)
    : QObject(parent), m_session(session), m_documents(documents)
{
    // The callbacks stay with the server, so they hold a guarded pointer to the session and not
    // this object; once the session is destroyed they do nothing.
    QPointer<PrompterSession> target(&m_session);
    DirectorServer *director = m_session.directorServer();
    director->onSetText = [target](const DirectorServer::Script &script) {
        if (target)
            target->setTextFromDirector(script.page.text, &script.page);
    };
    director->onUpdateText = [target](const DirectorServer::Script &script, int readCharCount) {
        if (target)
            target->updateTextFromDirector(script.page.text, readCharCount, &script.page);
    };
    director->onStop = [target] {
        if (target)
            target->stopDirectorReading();
    };
}

std::optional<QString> TextIntake::textFromReadURL(const QString &rawUrl)
{
    // The scheme is checked on the raw text: QUrl lower-cases it.
    static const QString scheme = QStringLiteral("vexlome:");
    if (!rawUrl.startsWith(scheme))
        return std::nullopt;
    // The fragment is cut first, so a question mark behind a # does not start a query.
    QString rest = rawUrl.mid(scheme.size());
    if (const qsizetype hash = rest.indexOf(QLatin1Char('#')); hash >= 0)
        rest.truncate(hash);
    QString query;
    bool hasQuery = false;
    if (const qsizetype q = rest.indexOf(QLatin1Char('?')); q >= 0) {
        query = rest.mid(q + 1);
        hasQuery = true;
        rest.truncate(q);
    }
    std::optional<QString> host;
    QString path = rest;
    if (rest.startsWith(QLatin1String("//"))) {
        const QString afterSlashes = rest.mid(2);
        const qsizetype slash = afterSlashes.indexOf(QLatin1Char('/'));
        QString authority = slash >= 0 ? afterSlashes.left(slash) : afterSlashes;
        path = slash >= 0 ? afterSlashes.mid(slash) : QString();
        if (const qsizetype at = authority.lastIndexOf(QLatin1Char('@')); at >= 0)
            authority = authority.mid(at + 1);
        if (const qsizetype colon = authority.lastIndexOf(QLatin1Char(':')); colon >= 0)
            authority.truncate(colon);
        // Decoded after the cuts, so an escaped @ or colon stays part of the host.
        host = QUrl::fromPercentEncoding(authority.toUtf8());
    }
    const bool hostMatches = host && *host == QLatin1String("read");
    if (!hostMatches && QUrl::fromPercentEncoding(path.toUtf8()) != QLatin1String("/read"))
        return std::nullopt;
    if (!hasQuery)
        return std::nullopt;
    const QStringList items = query.split(QLatin1Char('&'));
    for (const QString &item : items) {
        const qsizetype equals = item.indexOf(QLatin1Char('='));
        const QString name = QUrl::fromPercentEncoding((equals >= 0 ? item.left(equals) : item).toUtf8());
        if (name != QLatin1String("text"))
            continue;
        if (equals < 0)
            return std::nullopt; // the first "text" item decides, and it has no value
        // Percent escapes decode; a plus sign stays a plus sign.
        return QUrl::fromPercentEncoding(item.mid(equals + 1).toUtf8());
    }
    return std::nullopt;
}

// A returned text means the alert was already shown, so callers must not report it again or read
// the text. The size is in UTF-16 units.
std::optional<QString> TextIntake::refuseOverLimit(const QString &text)
{
    std::optional<QString> refusal = ScriptLimits::checkCharacters(text.size());
    if (refusal)
        m_documents.showAlert(DocumentDialogs::AlertStyle::warning, QStringLiteral("Текст не открыт"), *refusal);
    return refusal;
}

bool TextIntake::handleURL(const QString &rawUrl)
{
    const std::optional<QString> text = textFromReadURL(rawUrl);
    if (!text)
        return false;
    // A refused text still counts as handled; false is kept for URLs of another form.
    if (!refuseOverLimit(*text))
        m_session.readText(*text);
    return true;
}

std::optional<QString> TextIntake::readInQuorbell(const std::optional<QString> &pasteboardText)
{
    if (!pasteboardText)
        return QStringLiteral("No text found on pasteboard");
    if (std::optional<QString> refusal = refuseOverLimit(*pasteboardText))
        return refusal;
    m_session.readText(*pasteboardText);
    return std::nullopt;
}

std::optional<QString> TextIntake::readClipboard()
{
    const QMimeData *data = QGuiApplication::clipboard()->mimeData();
    return readInQuorbell(data && data->hasText() ? std::optional<QString>(data->text()) : std::nullopt);
}

bool TextIntake::openDocumentFromDesktop(const QUrl &url)
{
    // Replacing the script under a running prompter would leave the session
    // reading pages that no longer exist.
    if (m_session.overlayController()->isShowing() || m_session.isPlaybackActive())
        return false;
    // Asked after the prompter check, so nobody gives up changes for a document that is then
    // refused.
    if (!m_documents.confirmDiscardIfNeeded())
        return false;
    return m_documents.openAnyFile(url);
}
