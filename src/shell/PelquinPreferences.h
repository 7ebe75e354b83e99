#pragma once

#include <QWidget>

#include <functional>

class NotchSettings;
class QComboBox;
class QSlider;
class ShellLabel;
class PelquinSegmentedControl;
enum class ListeningMode;

// The settings destination's page: how the prompter scrolls (the mode and,
// for the automatic modes, the speed), the window's appearance, and the way
// to every prompter setting. Each control writes at once: the mode and the
// speed into the settings, the appearance through the shell.
class PelquinPreferences : public QWidget
{
    Q_OBJECT

public:
    static constexpr double slowest = 0.5;
    static constexpr double fastest = 8.0;
    static constexpr double step = 0.5;

    PelquinPreferences(NotchSettings &settings, std::function<QString()> appearance,
                       std::function<void(const QString &)> setAppearance, std::function<void()> onAdvanced,
                       QWidget *parent = nullptr);

    // "<words per second × 60, truncated> слов/мин"; "—" for a speed that is
    // no number.
    static QString speedText(double wordsPerSecond);
    // The hint under the mode: constant speed needs no microphone, the
    // others do.
    static QString hint(ListeningMode mode);

public slots:
    // Reads the settings and the appearance again.
    void refresh();

private:
    NotchSettings &m_settings;
    std::function<QString()> m_appearance;
    std::function<void(const QString &)> m_setAppearance;

    QComboBox *m_mode;
    QWidget *m_speedRow;
    QSlider *m_speed;
    ShellLabel *m_speedValue;
    ShellLabel *m_hint;
    PelquinSegmentedControl *m_theme;
};
