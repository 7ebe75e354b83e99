#pragma once

#include "style/MotionEffect.h"

#include <QPointer>
#include <QWidget>

class NotchOverlayController;
class NotchSettings;
class OverlayContent;
class PelquinOverlayInspectorView;
class PrompterPageEnd;
class QLabel;
class QScrollArea;
class QStackedLayout;
class QVBoxLayout;
class ReadingSession;
class SpeechScrollView;

// The main area of the notch and floating prompters: the reading view, or
// in its place the inline editor, the page picker or the page-end panel,
// the first that applies. The two presentations differ only in sizes and in
// the look of the next-page control.
class PrompterMainArea : public QWidget
{
    Q_OBJECT
public:
    enum class Style { notch, floating };
    enum class Page { reading, editor, picker, pageEnd };
    // The switch between the reading view and the page-end panel, and the
    // page picker's fade.
    static constexpr int switchMs = 500;
    static constexpr int pickerFadeMs = 250;

    PrompterMainArea(Style style, bool followingCursor, OverlayContent *content, ReadingSession *session,
                     NotchSettings *settings, NotchOverlayController *controller, QWidget *parent = nullptr);

    Page currentPage() const { return m_page; }
    PrompterPageEnd *pageEnd() const { return m_pageEnd; }
    SpeechScrollView *readingView() const { return m_reading; }
    // The inline editor; null until it is first opened.
    PelquinOverlayInspectorView *inspectorView() const { return m_inspector; }
    QLabel *countdownLabel() const { return m_countdown; }
    QWidget *nextPageControl() const { return m_nextPage; }
    QWidget *finishedRow() const { return m_finished; }
    // Picker rows, in page order.
    QList<QWidget *> pickerRows() const { return m_pickerRows; }

protected:
    void showEvent(QShowEvent *) override;
    void hideEvent(QHideEvent *) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void refresh();
    void refreshPicker();
    void rebuildReadingView();
    void refreshReadingStyle();
    void updateReadingFade();
    // Shows a page of the stack coming in from `from`.
    void enter(QWidget *widget, MotionEffect::Pose from, int ms);

    Style m_style;
    bool m_followingCursor;
    QPointer<OverlayContent> m_content;
    QPointer<ReadingSession> m_session;
    NotchSettings *m_settings;
    QPointer<NotchOverlayController> m_controller;
    PrompterPageEnd *m_pageEnd;
    QStackedLayout *m_stack;
    Page m_page = Page::reading;

    QWidget *m_readingHolder;
    QVBoxLayout *m_readingLayout;
    SpeechScrollView *m_reading = nullptr;
    QString m_readingIdentity;

    PelquinOverlayInspectorView *m_inspector = nullptr;
    QWidget *m_picker;
    QScrollArea *m_pickerScroll;
    QWidget *m_pickerBody = nullptr;
    bool m_pickerStale = true;
    QList<QWidget *> m_pickerRows;

    QWidget *m_pageEndPanel;
    QLabel *m_countdown;
    QWidget *m_nextPage;
    QWidget *m_finished;
};
