#pragma once

#include "core/PresentationNotesExtractor.h"

#include <QList>
#include <QObject>
#include <QUrl>

#include <functional>
#include <optional>

class EditorAlert;
class QWidget;
class QuorbellService;

// Files dropped on the editor area are scripts to open rather than text to
// insert. While a file is dragged over the watched widgets an overlay
// invites the drop; a dropped .pptx has its presenter notes read on a worker
// thread and handed to the service as the new pages; a document, a text,
// Markdown, Word, OpenDocument or PDF file is opened by the service as the
// open panel opens it. Keynote and other files get an alert instead.
class PresentationDrop : public QObject
{
    Q_OBJECT

public:
    using Extractor = std::function<PresentationNotesExtractor::Result(const QUrl &)>;

    // Drags over area are taken as presentation drops; the alert opens over
    // alertParent. extract runs on a worker thread.
    PresentationDrop(QuorbellService *service, Extractor extract, QWidget *area, QWidget *alertParent);

    // The overlay, a child of area for its owner to lay over it; hidden.
    QWidget *overlay() const { return m_overlay; }
    // Drags over target, a widget inside area, are presentation drops too.
    void watch(QWidget *target);

    // The drop target's action with the dropped URLs: false when there is
    // nothing to take. Only the first URL counts, and only a local file.
    bool acceptDrop(const QList<QUrl> &urls);
    // The import of one .pptx, after the unsaved-changes question.
    void handlePresentationDrop(const QUrl &url);
    // The opening of any other file a script comes from, after the
    // unsaved-changes question.
    void handleDocumentDrop(const QUrl &url);

    bool isDroppingPresentation() const { return m_dropping; }
    void setDroppingPresentation(bool dropping);
    // The message and title of the alert while it shows.
    const std::optional<QString> &dropError() const { return m_error; }
    const QString &dropAlertTitle() const { return m_title; }

signals:
    // An import begins: running dictation is to stop.
    void stopDictationRequested();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void setDropError(const QString &title, const QString &message);

    QuorbellService *m_service;
    Extractor m_extract;
    QWidget *m_overlay;
    EditorAlert *m_alert;
    QList<QObject *> m_targets;
    bool m_dropping = false;
    std::optional<QString> m_error;
    QString m_title;
    // Each import gets a number; only the newest one may apply.
    quint64 m_generation = 0;
};
