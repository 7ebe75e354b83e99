#pragma once

#include <QList>
#include <QWidget>

class RoundSymbolButton;
class WaveformPill;

// The controls band at the foot of the editor: the dictation and start
// buttons on the right, and while dictating the level pill in the middle.
class EditorControls : public QWidget
{
    Q_OBJECT

public:
    struct State
    {
        bool running = false;   // a reading session is showing
        bool recording = false; // dictation is starting or recording
        bool starting = false;  // dictation is starting
        bool hasContent = false;
    };

    explicit EditorControls(QWidget *parent = nullptr);

    // How far up from the band's foot the buttons reach (the margin under
    // them included): the text keeps above it.
    int buttonsBand() const;

    // The buttons' symbols, colours, help texts and whether they take clicks.
    void setState(const State &state);
    // The pill shows while listening is on, with these levels.
    void setLevels(bool listening, const QList<qreal> &levels);

signals:
    void dictationClicked();
    void startClicked();

protected:
    void changeEvent(QEvent *event) override;

private:
    State m_state;
    RoundSymbolButton *m_dictation;
    RoundSymbolButton *m_start;
    WaveformPill *m_pill;
};
