#pragma once

#include "core/Presets.h"

#include <QList>
#include <QSizeF>
#include <QWidget>

#include <optional>

class NotchSettings;
class QLabel;
class SpeechScrollView;

// The live miniature beside the preferences sections: the real reading view
// with a sample script in the window of the current placement, at its
// logical size and scaled down to the stage, with captions naming the
// placement, the size, the text size and the recognition language. It reads
// the settings and never writes them; it starts no timer and no recogniser.
class PelquinSettingsPreview : public QWidget
{
    Q_OBJECT
public:
    // A screen as the preview sees it.
    struct Screen
    {
        quint32 displayID = 0;
        QSizeF size;
    };

    explicit PelquinSettingsPreview(NotchSettings &settings, QWidget *parent = nullptr);
    ~PelquinSettingsPreview() override;

    static const QString &sampleText();
    static const QStringList &sampleWords();
    static constexpr int highlightedCharCount = 34;

    // The size of the real window the miniature imitates. In full screen:
    // the screen with fullscreenScreenID, else the main (first) screen,
    // else 1440 x 900.
    static QSizeF logicalSize(OverlayMode mode, double width, double height, quint32 fullscreenScreenID,
                              const QList<Screen> &screens);
    // The scale of the miniature on a stage of the given size: never above 1.
    static double scale(const QSizeF &stage, const QSizeF &logical);
    // The opacity of the window's black background.
    static double backgroundOpacity(const NotchSettings &settings);
    static QString presentationTitle(OverlayMode mode);
    // The attached screens, main screen first.
    static QList<Screen> attachedScreens();

    QSizeF logicalSize() const;
    double currentScale() const;
    // The miniature window (laid out at its logical size, never shown).
    QWidget *miniature() const;
    SpeechScrollView *readingView() const;

public slots:
    // Re-reads every setting it shows.
    void refresh();

private:
    class Stage;
    class Window;
    NotchSettings &m_settings;
    Window *m_window;
    Stage *m_stage;
    QLabel *m_facts;
    QLabel *m_size;
    QLabel *m_details;
};
