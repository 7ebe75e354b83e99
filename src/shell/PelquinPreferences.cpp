/*
 * Builds the settings page and keeps its controls in step with the stored values. Data runs in a
 * circle: a control writes to the settings or through the appearance callback, and refresh then
 * reads the stored values back into the controls. Changes of mode and speed made elsewhere arrive
 * by the same route, through the two settings signals. The slider's signals are blocked while
 * refresh sets it, so that reading never turns into writing.
 */
#include "shell/PelquinPreferences.h"

#include "core/NotchSettings.h"
#include "core/Presets.h"
#include "preferences/PelquinPreferencesNavigation.h"
#include "shell/ShellLook.h"
#include "style/PelquinButtons.h"
#include "style/PelquinSegmentedControl.h"
#include "style/WheelGuard.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

#include <cmath>
#include <limits>

namespace {

struct ModeChoice
{
    const char *label;
    ListeningMode mode;
};

// The combo box lists the modes in this order. Each item carries its enum value as data, so the
// rows can be reordered without changing what is stored.
const ModeChoice modes[] = {
    {"Автоматически", ListeningMode::classic},
    {"За голосом", ListeningMode::wordTracking},
    {"С паузой в тишине", ListeningMode::silencePaused},
};

struct ThemeChoice
{
    const char *label;
    const char *value;
};

// The position here is also the segment's index in the theme control: the labels are taken in this
// order, and both the chosen handler and refresh count by it.
const ThemeChoice themes[] = {
    {"Как в системе", "system"},
    {"Светлая", "light"},
    {"Тёмная", "dark"},
};

// Turns a speed into a whole slider position, one per step. The range 0.5 to 8.0 becomes 1 to 16,
// a speed of 1.3 gives 2.6 and so position 3, and 12 is held at 16.
int sliderPosition(double speed)
{
    // NaN and the infinities are replaced before clamping: NaN would pass through clamp, and
    // lround has no defined result for it. Positive infinity therefore lands at the slow end, not
    // the fast one.
    const double clamped = std::clamp(std::isfinite(speed) ? speed : PelquinPreferences::slowest,
                                      PelquinPreferences::slowest, PelquinPreferences::fastest);
    return int(std::lround(clamped / PelquinPreferences::step));
}

// The heading has no parent yet; adding the box to the page's layout gives it one. The returned
// box belongs to that layout, and the caller only adds to it.
QVBoxLayout *section(QVBoxLayout *page, const QString &heading, int spacing)
{
    auto *box = new QVBoxLayout;
    box->setSpacing(spacing);
    box->addWidget(new ShellLabel(heading, 17, QFont::DemiBold));
    page->addLayout(box);
    return box;
}

} // namespace

// The settings must outlive the page, which keeps a reference. The three callbacks are called
// without a test, and appearance already runs inside this constructor through refresh, so each
// must be callable and that one ready for use.
PelquinPreferences::PelquinPreferences(NotchSettings &settings, std::function<QString()> appearance,
                                       std::function<void(const QString &)> setAppearance,
                                       std::function<void()> onAdvanced, QWidget *parent)
    : QWidget(parent), m_settings(settings), m_appearance(std::move(appearance)),
      m_setAppearance(std::move(setAppearance))
{
    auto *page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(26);

    // How the text moves.
    QVBoxLayout *showing = section(page, QStringLiteral("Показ текста"), 18);
    auto *modeRow = new QHBoxLayout;
    modeRow->setSpacing(12);
    modeRow->addWidget(new ShellLabel(QStringLiteral("Режим прокрутки"), 13));
    m_mode = new QComboBox(this);
    m_mode->setObjectName(QStringLiteral("listeningMode"));
    m_mode->setAccessibleName(QStringLiteral("Режим прокрутки"));
    for (const ModeChoice &choice : modes)
        m_mode->addItem(QString::fromUtf8(choice.label), int(choice.mode));
    m_mode->setMinimumWidth(220);
    m_mode->setMaximumWidth(520 - 120);
    modeRow->addWidget(m_mode);
    modeRow->addStretch(1);
    showing->addLayout(modeRow);
    // activated comes only from a choice by the user, so setting the index in refresh does not
    // write the mode back.
    connect(m_mode, &QComboBox::activated, this,
            [this](int index) { m_settings.setListeningMode(ListeningMode(m_mode->itemData(index).toInt())); });

    m_speedRow = new QWidget(this);
    m_speedRow->setObjectName(QStringLiteral("speedRow"));
    auto *speedLayout = new QHBoxLayout(m_speedRow);
    speedLayout->setContentsMargins(0, 0, 0, 0);
    speedLayout->setSpacing(16);
    speedLayout->addWidget(new ShellLabel(QStringLiteral("Скорость"), 13, QFont::Normal, ShellLook::Ink::primary,
                                          m_speedRow));
    m_speed = new QSlider(Qt::Horizontal, m_speedRow);
    m_speed->setObjectName(QStringLiteral("scrollSpeed"));
    m_speed->setAccessibleName(QStringLiteral("Скорость"));
    // The ends go through the same conversion as the values, so a change of the limits or the step
    // carries over to the slider.
    m_speed->setRange(sliderPosition(slowest), sliderPosition(fastest));
    m_speed->setSingleStep(1);
    m_speed->setPageStep(2);
    m_speed->setMaximumWidth(280);
    m_speed->setMinimumWidth(160);
    speedLayout->addWidget(m_speed, 1);
    m_speedValue = new ShellLabel(QString(), 12, QFont::Normal, ShellLook::Ink::secondary, m_speedRow);
    m_speedValue->setObjectName(QStringLiteral("speedValue"));
    m_speedValue->setAlignment(Qt::AlignCenter);
    m_speedValue->setFixedWidth(88);
    speedLayout->addWidget(m_speedValue);
    speedLayout->addStretch(1);
    showing->addWidget(m_speedRow);
    // Only a move of the slider writes; a stored speed outside its range
    // stays as it is until then.
    connect(m_speed, &QSlider::valueChanged, this, [this](int position) { m_settings.setScrollSpeed(position * step); });

    m_hint = new ShellLabel(QString(), 12, QFont::Normal, ShellLook::Ink::secondary, this);
    m_hint->setObjectName(QStringLiteral("modeHint"));
    m_hint->setWordWrap(true);
    showing->addWidget(m_hint);

    page->addWidget(new ShellDivider(Qt::Horizontal, this));

    // The window's look.
    QVBoxLayout *look = section(page, QStringLiteral("Внешний вид"), 16);
    auto *themeRow = new QHBoxLayout;
    themeRow->setSpacing(12);
    themeRow->addWidget(new ShellLabel(QStringLiteral("Тема"), 13));
    QStringList labels;
    for (const ThemeChoice &choice : themes)
        labels << QString::fromUtf8(choice.label);
    m_theme = new PelquinSegmentedControl(labels, this);
    m_theme->setObjectName(QStringLiteral("theme"));
    m_theme->setAccessibleName(QStringLiteral("Тема"));
    m_theme->setMaximumWidth(360);
    // The appearance has no change signal connected here, so the page reads it again itself after
    // writing. What the control then shows is the value the callback reports.
    connect(m_theme, &PelquinSegmentedControl::chosen, this, [this](int index) {
        m_setAppearance(QString::fromLatin1(themes[index].value));
        refresh();
    });
    themeRow->addWidget(m_theme);
    themeRow->addStretch(1);
    look->addLayout(themeRow);

    page->addWidget(new ShellDivider(Qt::Horizontal, this));

    // Everything else.
    QVBoxLayout *more = section(page, QStringLiteral("Настройте свой суфлёр"), 12);
    auto *detail = new ShellLabel(QStringLiteral("Шрифт, размер окна, микрофон, распознавание речи и внешние экраны."),
                                  12, QFont::Normal, ShellLook::Ink::secondary, this);
    detail->setWordWrap(true);
    more->addWidget(detail);
    auto *advanced = new PelquinSecondaryButton(QStringLiteral("Все параметры суфлёра"), this);
    advanced->setObjectName(QStringLiteral("advanced"));
    // The callback is copied into the connection because the constructor's parameter is gone by
    // the time of a click.
    connect(advanced, &QPushButton::clicked, this, [onAdvanced] { onAdvanced(); });
    more->addWidget(advanced, 0, Qt::AlignLeft);

    connect(&m_settings, &NotchSettings::listeningModeChanged, this, &PelquinPreferences::refresh);
    connect(&m_settings, &NotchSettings::scrollSpeedChanged, this, &PelquinPreferences::refresh);
    takeWheelOnlyWhenFocused(this);
    // Fills the controls for the first time; it needs them all, so it comes after the last one is
    // made.
    refresh();
}

// The fraction is dropped, not rounded: 2.33 words per second make 139.8 and show as 139.
QString PelquinPreferences::speedText(double wordsPerSecond)
{
    const double perMinute = wordsPerSecond * 60;
    // The product is tested, not the argument, so a finite speed that overflows when multiplied,
    // such as 1e308, also gets the dash.
    if (!std::isfinite(perMinute))
        return QStringLiteral("—");
    // Just under the largest qint64, about 9.22e18. Converting a double beyond that range is
    // undefined, so the value is held within it first.
    constexpr double limit = 9.2e18;
    const qint64 words = qint64(std::clamp(std::trunc(perMinute), -limit, limit));
    return QString::number(words) + QStringLiteral(" слов/мин");
}

// Each mode other than classic gets the microphone text. The section's title is filled in from the
// preferences navigation, so the path named in the hint follows a renaming there.
QString PelquinPreferences::hint(ListeningMode mode)
{
    if (mode == ListeningMode::classic)
        return QStringLiteral("Текст движется с постоянной скоростью. Микрофон не нужен.");
    // Linux asks no permission for the microphone: what matters is which
    // input the sound server hands over.
    return QStringLiteral("Для голосовой прокрутки выберите микрофон: «Все параметры суфлёра» → «%1» → "
                          "«Микрофон». Звук приходит через звуковой сервер системы (PipeWire или PulseAudio); "
                          "если микрофона нет в списке, проверьте, что сервер его видит.")
        .arg(PelquinPreferencesSections::title(PelquinPreferencesSection::voice));
}

void PelquinPreferences::refresh()
{
    const ListeningMode mode = m_settings.storedListeningMode();
    {
        const QSignalBlocker blocker(m_mode);
        // The item is found by its data, not its row. A mode that is not in the list gives -1,
        // which leaves the box with nothing selected.
        m_mode->setCurrentIndex(m_mode->findData(int(mode)));
    }
    // Word tracking hides the speed; the other two modes in the list show it.
    m_speedRow->setVisible(mode != ListeningMode::wordTracking);
    const double speed = m_settings.scrollSpeed();
    {
        // Without the blocker a stored speed of 12 would put the slider at 16 and that move would
        // write 8.0 over it.
        const QSignalBlocker blocker(m_speed);
        m_speed->setValue(sliderPosition(speed));
    }
    // The label tells the stored speed, not the slider's: for 12 it says 720 while the slider
    // stands at its end.
    m_speedValue->setText(speedText(speed));
    m_hint->setText(hint(mode));
    const QString appearance = m_appearance();
    // Stays -1 when the appearance matches none of the three values, so no theme is claimed as the
    // current one.
    int chosen = -1;
    for (int i = 0; i < int(std::size(themes)); ++i)
        if (appearance == QLatin1String(themes[i].value))
            chosen = i;
    m_theme->setCurrent(chosen);
}
