// The sheet that lets the user try the speech engine voice following uses:
// it listens the moment it opens, shows what the listener does, the
// microphone level and the live transcript, and offers stop, listen again
// and close. It listens through a DictationManager of its own.
#pragma once

#include "voice/DictationManager.h"
#include "transcription/GuidanceTranscript.h"

#include <QDialog>

class AudioWaveformView;
class QLabel;
class QPushButton;
class QScrollArea;
class QGraphicsOpacityEffect;
enum class SpeechEngine;

class GuidanceTestSheet : public QDialog {
    Q_OBJECT
public:
    // dependencies are those of the sheet's DictationManager (tests put a
    // WAV file and their own engine there).
    explicit GuidanceTestSheet(SpeechEngine engine, DictationManager::Dependencies dependencies = {},
                               QWidget *parent = nullptr);
    ~GuidanceTestSheet() override;

    SpeechEngine engine() const { return m_engine; }
    DictationManager &dictation() { return *m_dictation; }
    const GuidanceTranscript &transcript() const { return m_transcript; }
    bool isActive() const;

    QString title() const;
    QString subtitle() const;
    QString listenButtonTitle() const;
    bool isListenButtonEnabled() const;
    bool isDoneButtonEnabled() const;
    QString shownTranscript() const { return m_transcript.shownTranscript(); }

    void startListening();
    void stopListening();
    void stopAndDismiss();
    // The listen button's action.
    void toggleListening();

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void refresh();
    void installCallbacks();
    void clearCallbacks();
    void transcriptChanged();

    SpeechEngine m_engine;
    std::unique_ptr<DictationManager> m_dictation;
    GuidanceTranscript m_transcript;
    bool m_didStart = false;
    bool m_isDismissingAfterFinalization = false;

    class StatusIcon;
    StatusIcon *m_icon = nullptr;
    QLabel *m_title = nullptr;
    QLabel *m_subtitle = nullptr;
    AudioWaveformView *m_levels = nullptr;
    QGraphicsOpacityEffect *m_levelsOpacity = nullptr;
    QScrollArea *m_scroll = nullptr;
    QLabel *m_text = nullptr;
    QPushButton *m_listen = nullptr;
    QPushButton *m_done = nullptr;
};
