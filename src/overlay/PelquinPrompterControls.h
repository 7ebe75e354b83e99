#pragma once

#include <QPointer>
#include <QWidget>

class AudioWaveformProgressView;
class NotchOverlayController;
class NotchSettings;
class OverlayContent;
class PrompterSymbolButton;
class QLabel;
class ReadingSession;

// The control bar at the bottom of the notch and floating prompters: level
// meter with the reading progress, error mark, page counter, microphone and
// finish buttons, then smaller text, larger text, edit text and pin. It keeps
// no state: it shows the session's content, reading state and settings and
// sends every action to a setting or to the overlay controller.
class PelquinPrompterControls : public QWidget
{
    Q_OBJECT
public:
    // The bar's height: 6 + 24 + 8 + 24 + 8. No window move starts below it.
    static constexpr double reservedHeight = 70;

    PelquinPrompterControls(OverlayContent *content, ReadingSession *session, NotchSettings *settings,
                            NotchOverlayController *controller, QWidget *parent = nullptr);

    // Reading progress shown by the level view, 0...1.
    double progress() const;

    AudioWaveformProgressView *levelView() const { return m_levels; }
    QWidget *errorMark() const { return m_errorMark; }
    PrompterSymbolButton *pageButton() const { return m_pageButton; }
    PrompterSymbolButton *microphoneButton() const { return m_micButton; }
    PrompterSymbolButton *finishButton() const { return m_finishButton; }
    PrompterSymbolButton *smallerButton() const { return m_smaller; }
    PrompterSymbolButton *largerButton() const { return m_larger; }
    PrompterSymbolButton *editButton() const { return m_edit; }
    PrompterSymbolButton *pinButton() const { return m_pin; }

    QSize sizeHint() const override;

private:
    void refresh();

    QPointer<OverlayContent> m_content;
    QPointer<ReadingSession> m_session;
    NotchSettings *m_settings;
    QPointer<NotchOverlayController> m_controller;
    AudioWaveformProgressView *m_levels;
    QWidget *m_errorMark;
    PrompterSymbolButton *m_pageButton;
    PrompterSymbolButton *m_micButton;
    PrompterSymbolButton *m_finishButton;
    PrompterSymbolButton *m_smaller;
    PrompterSymbolButton *m_larger;
    PrompterSymbolButton *m_edit;
    PrompterSymbolButton *m_pin;
};
