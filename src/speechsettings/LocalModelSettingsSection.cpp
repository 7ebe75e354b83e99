/*
 * Shows which installed model is chosen, a status line and the way into the model manager, driven
 * by the settings, the model store and the downloads. Store and settings changes refill the picker
 * and the status; download changes touch the status alone. The status is worked out by a static
 * function from the values passed in and then painted by refreshStatus. A choice in the picker is
 * only written to the settings, whose change signal brings the widgets up to date.
 */
#include "speechsettings/LocalModelSettingsSection.h"

#include "core/NotchSettings.h"
#include "models/LocalModelNotice.h"
#include "models/LocalSpeechModelStore.h"
#include "speechsettings/ModelDownloadSource.h"
#include "speechsettings/ModelManagerSheet.h"
#include "speechsettings/ModelSymbols.h"
#include "platform/Numeric.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

LocalModelSettingsSection::LocalModelSettingsSection(NotchSettings &settings, QWidget *parent)
    : LocalModelSettingsSection(settings, ModelLibraryContext::shared(), parent)
{
}

LocalModelSettingsSection::LocalModelSettingsSection(NotchSettings &settings, const ModelLibraryContext &context,
                                                     QWidget *parent)
    : QWidget(parent)
    , m_settings(settings)
    , m_context(context)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);

    auto *header = new QHBoxLayout;
    auto *title = new QLabel(QStringLiteral("Локальная модель"), this);
    QFont titleFont;
    titleFont.setPixelSize(13);
    titleFont.setWeight(QFont::Medium);
    title->setFont(titleFont);
    header->addWidget(title);
    header->addStretch(1);
    m_manage = new QPushButton(QStringLiteral("Управление моделями"), this);
    m_manage->setObjectName(QStringLiteral("manageModels"));
    QFont small;
    small.setPixelSize(11);
    m_manage->setFont(small);
    connect(m_manage, &QPushButton::clicked, this, &LocalModelSettingsSection::showModelManager);
    header->addWidget(m_manage);
    column->addLayout(header);

    auto *statusRow = new QHBoxLayout;
    statusRow->setSpacing(6);
    m_dot = new StatusDot(7, this);
    m_dot->setObjectName(QStringLiteral("statusDot"));
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("statusText"));
    m_status->setTextFormat(Qt::PlainText);
    m_status->setWordWrap(true);
    QFont statusFont;
    statusFont.setPixelSize(11);
    m_status->setFont(statusFont);
    // Room for two lines of text plus 2 px; a longer message is cut off rather than pushing the
    // layout down.
    m_status->setMaximumHeight(QFontMetrics(statusFont).lineSpacing() * 2 + 2);
    statusRow->addWidget(m_dot, 0, Qt::AlignVCenter);
    statusRow->addWidget(m_status, 1);
    column->addLayout(statusRow);

    m_picker = new QComboBox(this);
    m_picker->setObjectName(QStringLiteral("modelPicker"));
    m_picker->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // The activated signal comes from a choice by the user, not from setCurrentIndex. The
    // placeholder entry carries an empty string, so picking it clears the stored choice.
    connect(m_picker, &QComboBox::activated, this, [this](int index) {
        if (!m_fillingPicker && index >= 0)
            m_settings.setLocalModelFilename(m_picker->itemData(index).toString());
    });
    column->addWidget(m_picker, 0, Qt::AlignLeft);
    m_hint = new QLabel(
        QStringLiteral("Пока нет моделей. Откройте управление моделями, чтобы загрузить одну с Hugging Face."), this);
    m_hint->setObjectName(QStringLiteral("noModelsHint"));
    m_hint->setWordWrap(true);
    m_hint->setFont(statusFont);
    ModelSymbols::setTextColor(m_hint, ModelSymbols::secondary());
    column->addWidget(m_hint);

    auto *footnote = new QLabel(
        QStringLiteral("Models marked Live stream words as you speak. Other models update the transcript in batches."),
        this);
    footnote->setWordWrap(true);
    footnote->setFont(statusFont);
    ModelSymbols::setTextColor(footnote, ModelSymbols::secondary());
    column->addWidget(footnote);

    // A change in the store can add the first model or take away the chosen one, so both the list
    // and the status line are redone.
    connect(m_context.store, &LocalSpeechModelStore::modelsChanged, this, [this] {
        refreshPicker();
        refreshStatus();
    });
    // The picker is left out here: refilling it on download progress would clear its list while
    // the user may have it open.
    connect(m_context.downloads, &ModelDownloadSource::statesChanged, this, &LocalModelSettingsSection::refreshStatus);
    connect(&m_settings, &NotchSettings::localModelFilenameChanged, this, [this] {
        refreshPicker();
        refreshStatus();
    });
    // The signals report later changes only, so the first fill is done by hand.
    refreshPicker();
    refreshStatus();
}

int LocalModelSettingsSection::activeDownloadCount(const QMap<QString, ModelDownloadState> &states)
{
    int count = 0;
    for (const ModelDownloadState &s : states) {
        if (s.isActive())
            ++count;
    }
    return count;
}

std::optional<QString> LocalModelSettingsSection::failureMessage(const QMap<QString, ModelDownloadState> &states)
{
    // QMap walks its keys in ascending order, so the first failure is the one by file name.
    for (auto it = states.constBegin(); it != states.constEnd(); ++it) {
        if (it->kind == ModelDownloadState::Kind::failed)
            return it->message;
    }
    return std::nullopt;
}

// Picks one message by priority: running downloads, a failed download, no choice, a chosen model
// that is missing or unusable, and last the ready line. The failure flag is set before the first
// return, so with one download running and another failed the text reads as progress beside an
// accent dot, yet is painted red.
LocalModelSettingsSection::Status LocalModelSettingsSection::status(const QMap<QString, ModelDownloadState> &states,
                                                                    double overallProgress,
                                                                    const LocalSpeechModelStore &store,
                                                                    const QString &selectedFilename)
{
    Status s;
    const int active = activeDownloadCount(states);
    const std::optional<QString> failure = failureMessage(states);
    s.textIsFailure = failure.has_value();
    if (active > 0) {
        const int percent = pelquin::checkedInt<int>(overallProgress * 100.0, 0, 100);
        // With two active downloads and a progress of 0.5 the text says 2 models and 50%. The
        // closing percent sign has no digit after it, so arg leaves it in place.
        s.text = active == 1 ? QStringLiteral("Downloading %1%").arg(percent)
                             : QStringLiteral("Downloading %1 models \u2014 %2%").arg(active).arg(percent);
        s.dot = StatusTone::accent;
        return s;
    }
    if (failure) {
        s.text = *failure;
        s.dot = StatusTone::red;
        return s;
    }
    if (selectedFilename.isEmpty()) {
        s.text = QStringLiteral("Модель не выбрана.");
        s.dot = StatusTone::secondary;
        return s;
    }
    // A chosen model that went away, or a file that is no model, is said
    // plainly: voice following listens with the system recogniser meanwhile.
    const std::optional<LocalSpeechModel> chosen = store.model(selectedFilename);
    // The file is checked only when the store knows the name. An unknown name gives no error here
    // and is caught by the test of chosen below, which also decides between the two notices.
    const std::optional<LocalModelError> unusable =
        chosen ? LocalSpeechModelStore::checkModelFile(chosen->url.toLocalFile()) : std::nullopt;
    if (!chosen || unusable) {
        s.text = chosen ? LocalModelNotice::unusable(selectedFilename) : LocalModelNotice::missing(selectedFilename);
        s.dot = StatusTone::red;
        s.textIsFailure = true;
        return s;
    }
    s.text = chosen->displayName() + QStringLiteral(" ready \u2014 ") + QString::number(chosen->sizeMB)
        + QStringLiteral(" MB");
    s.dot = StatusTone::green;
    return s;
}

QColor LocalModelSettingsSection::color(StatusTone tone)
{
    switch (tone) {
    case StatusTone::accent:
        return ModelSymbols::accent();
    case StatusTone::red:
        return ModelSymbols::red();
    case StatusTone::secondary:
        return ModelSymbols::secondary();
    case StatusTone::green:
        return ModelSymbols::green();
    }
    // The four tones have returned above; this gives a colour for a value outside the enum.
    return ModelSymbols::secondary();
}

LocalModelSettingsSection::Status LocalModelSettingsSection::currentStatus() const
{
    return status(m_context.downloads->states(), m_context.downloads->overallProgress(), *m_context.store,
                  m_settings.localModelFilename());
}

void LocalModelSettingsSection::refreshStatus()
{
    const Status s = currentStatus();
    m_status->setText(s.text);
    ModelSymbols::setTextColor(m_status, s.textIsFailure ? ModelSymbols::red() : ModelSymbols::secondary());
    m_dot->setColor(color(s.dot));
}

void LocalModelSettingsSection::refreshPicker()
{
    const QList<LocalSpeechModel> models = m_context.store->models();
    m_picker->setVisible(!models.isEmpty());
    m_hint->setVisible(models.isEmpty());
    // Marks the refill, so the activated handler writes nothing to the settings while entries are
    // being replaced.
    m_fillingPicker = true;
    m_picker->clear();
    m_picker->addItem(QStringLiteral("Выберите модель"), QString());
    for (const LocalSpeechModel &m : models) {
        m_picker->addItem(m.displayName() + QStringLiteral(" \u2014 ") + QString::number(m.sizeMB) + QStringLiteral(" MB"),
                          m.filename);
    }
    // A stored name that is not installed matches no entry and shows none.
    m_picker->setCurrentIndex(m_picker->findData(m_settings.localModelFilename()));
    m_fillingPicker = false;
}

void LocalModelSettingsSection::ensureSelection()
{
    const QList<LocalSpeechModel> models = m_context.store->models();
    if (models.isEmpty())
        return;
    const QString current = m_settings.localModelFilename();
    // A choice counts as valid while the store finds it. Whether the file is usable is not asked,
    // so an unusable one stays chosen and the status line reports it.
    if (!current.isEmpty() && m_context.store->model(current))
        return;
    m_settings.setLocalModelFilename(models.first().filename);
}

void LocalModelSettingsSection::showModelManager()
{
    // The QPointer turns null once the sheet is deleted, so a second request raises the open sheet
    // and a request after closing builds a new one.
    if (m_sheet) {
        m_sheet->raise();
        return;
    }
    auto *sheet = new ModelManagerSheet(m_settings, m_context, this);
    // Closing the sheet deletes it, which is also what resets m_sheet.
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowModality(Qt::WindowModal);
    m_sheet = sheet;
    // Returns at once; the sheet is modal to its window without a nested event loop.
    sheet->open();
}

void LocalModelSettingsSection::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Files may have come or gone outside the program since the last look.
    m_context.store->refresh();
    // Comes after the refresh because it picks from the list the store holds at that moment.
    ensureSelection();
}
