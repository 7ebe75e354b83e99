/*
 * Declares the state that a running prompter's views and controller share, as values with a
 * getter, a setter and a change signal. A writer calls a setter, and listeners such as the
 * inspector view react to the signal by reading the getter. Each value is announced on its own, so
 * after the first of two related writes listeners see the new value beside the old other one. Four
 * values have no Q_PROPERTY and are reachable only through the C++ methods: the paragraph breaks,
 * the inspector, the edit error and the page to jump to.
 */
#pragma once

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

// The panel open inside the prompter: none, or the inline page editor.
enum class PelquinOverlayInspector { none, text };

QString rawValue(PelquinOverlayInspector inspector);
std::optional<PelquinOverlayInspector> pelquinOverlayInspectorFromRaw(const QString &raw);

// Observable state of a running prompter. A plain record: every write that
// leaves a value unchanged stores without notifying. Main thread only.
class OverlayContent : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QStringList words READ words WRITE setWords NOTIFY wordsChanged)
    Q_PROPERTY(int totalCharCount READ totalCharCount WRITE setTotalCharCount NOTIFY totalCharCountChanged)
    Q_PROPERTY(bool hasNextPage READ hasNextPage WRITE setHasNextPage NOTIFY hasNextPageChanged)
    Q_PROPERTY(double timerWordProgress READ timerWordProgress WRITE setTimerWordProgress NOTIFY timerWordProgressChanged)
    Q_PROPERTY(bool isPlaybackPaused READ isPlaybackPaused WRITE setIsPlaybackPaused NOTIFY isPlaybackPausedChanged)
    Q_PROPERTY(QString editDraft READ editDraft WRITE setEditDraft NOTIFY editDraftChanged)
    Q_PROPERTY(int readingLayoutRevision READ readingLayoutRevision WRITE setReadingLayoutRevision NOTIFY readingLayoutRevisionChanged)
    Q_PROPERTY(int pageCount READ pageCount WRITE setPageCount NOTIFY pageCountChanged)
    Q_PROPERTY(int currentPageIndex READ currentPageIndex WRITE setCurrentPageIndex NOTIFY currentPageIndexChanged)
    Q_PROPERTY(QStringList pagePreviews READ pagePreviews WRITE setPagePreviews NOTIFY pagePreviewsChanged)
    Q_PROPERTY(bool showPagePicker READ showPagePicker WRITE setShowPagePicker NOTIFY showPagePickerChanged)

public:
    explicit OverlayContent(QObject *parent = nullptr);

    // Returns a reference to the member, so a later setWords shows through it; copy the list to
    // keep the old words.
    const QStringList &words() const { return m_words; }
    void setWords(const QStringList &words);
    const QSet<int> &paragraphBreakBeforeWordIndices() const { return m_paragraphBreaks; }
    void setParagraphBreakBeforeWordIndices(const QSet<int> &indices);
    int totalCharCount() const { return m_totalCharCount; }
    void setTotalCharCount(int count);
    bool hasNextPage() const { return m_hasNextPage; }
    void setHasNextPage(bool value);
    double timerWordProgress() const { return m_timerWordProgress; }
    void setTimerWordProgress(double progress);
    bool isPlaybackPaused() const { return m_isPlaybackPaused; }
    void setIsPlaybackPaused(bool paused);
    PelquinOverlayInspector inspector() const { return m_inspector; }
    // Changes only the recorded state. The editor view listens to inspectorChanged and shows or
    // hides its section.
    void setInspector(PelquinOverlayInspector inspector);
    const QString &editDraft() const { return m_editDraft; }
    // Written on each edit in the inline editor, and read back into it when the draft is set from
    // elsewhere.
    void setEditDraft(const QString &draft);
    const std::optional<QString> &editError() const { return m_editError; }
    void setEditError(const std::optional<QString> &error);
    int readingLayoutRevision() const { return m_readingLayoutRevision; }
    // Takes the new number itself and doesn't count up. Passing the current number notifies
    // nobody, so a caller that wants a new layout must pass a different one.
    void setReadingLayoutRevision(int revision);
    int pageCount() const { return m_pageCount; }
    void setPageCount(int count);
    int currentPageIndex() const { return m_currentPageIndex; }
    // Stored as given, without a check against pageCount; the caller keeps the two consistent.
    void setCurrentPageIndex(int index);
    const QStringList &pagePreviews() const { return m_pagePreviews; }
    void setPagePreviews(const QStringList &previews);
    bool showPagePicker() const { return m_showPagePicker; }
    void setShowPagePicker(bool show);
    const std::optional<int> &jumpToPageIndex() const { return m_jumpToPageIndex; }
    void setJumpToPageIndex(const std::optional<int> &index);

signals:
    // Sent for a list with different contents, not for an equal list that merely replaces the
    // stored one.
    void wordsChanged();
    void paragraphBreakBeforeWordIndicesChanged();
    void totalCharCountChanged();
    void hasNextPageChanged();
    void timerWordProgressChanged();
    void isPlaybackPausedChanged();
    void inspectorChanged();
    void editDraftChanged();
    void editErrorChanged();
    void readingLayoutRevisionChanged();
    void pageCountChanged();
    void currentPageIndexChanged();
    void pagePreviewsChanged();
    void showPagePickerChanged();
    void jumpToPageIndexChanged();

private:
    QStringList m_words;
    QSet<int> m_paragraphBreaks;
    int m_totalCharCount = 0;
    bool m_hasNextPage = false;
    double m_timerWordProgress = 0;
    bool m_isPlaybackPaused = false;
    PelquinOverlayInspector m_inspector = PelquinOverlayInspector::none;
    QString m_editDraft;
    // nullopt means that there is no error to show; the inspector view hides its error label then.
    std::optional<QString> m_editError;
    int m_readingLayoutRevision = 0;
    // Together with index 0 below, the defaults describe a script of one page, with that page
    // current.
    int m_pageCount = 1;
    int m_currentPageIndex = 0;
    QStringList m_pagePreviews;
    bool m_showPagePicker = false;
    // nullopt while no jump is requested.
    std::optional<int> m_jumpToPageIndex;
};
