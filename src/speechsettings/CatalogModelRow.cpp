/*
 * Turns the state of one model's file into a row of widgets. The static function present works out
 * what to show from plain values; refresh collects those values from the store and the download
 * source, calls it and copies the result into the widgets. The constructor builds the widgets once
 * and connects the change signals of both sources to refresh, so later updates only alter what is
 * already there. The primary button, the picker and the menu run the caller's callbacks, and their
 * effect comes back through those signals.
 */
#include "speechsettings/CatalogModelRow.h"

#include "platform/Clock.h"
#include "style/PelquinSpinner.h"

#include "models/LocalSpeechModelStore.h"
#include "speechsettings/ModelDownloadSource.h"
#include "speechsettings/ModelSymbols.h"
#include "platform/Numeric.h"
#include "style/PelquinMenu.h"
#include "style/PelquinSymbols.h"

#include <QComboBox>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

using SymbolStyle = PelquinSymbols::Style;

namespace {

// The bar counts in whole steps, so a fraction of 0.25 becomes 250. Byte counts are not used as
// the range because QProgressBar takes int, which a large file would overflow.
constexpr int kBarSteps = 1000;
constexpr int kLinkWidth = 320;

// Shifting by 20 divides by 1048576 and drops the remainder: 1572864 bytes give 1, and anything
// below 1048576 gives 0.
QString mb(quint64 bytes)
{
    return QString::number(bytes >> 20);
}

QFont smallControlFont()
{
    QFont f;
    f.setPixelSize(11);
    return f;
}

} // namespace

CatalogQuantFile CatalogModelRow::rowFile(const CatalogModel &model, const QString &quant)
{
    if (auto f = model.file(quant))
        return *f;
    return model.defaultFile();
}

// Used for both the picker entries and the single label, so a variant reads the same in either.
QString CatalogModelRow::variantText(const CatalogQuantFile &file)
{
    return file.quant + QStringLiteral(" \u00B7 ") + QString::number(file.sizeMB()) + QStringLiteral(" MB");
}

QString CatalogModelRow::primaryText(Primary primary)
{
    switch (primary) {
    case Primary::cancel:
        return QStringLiteral("Cancel");
    case Primary::download:
        return QStringLiteral("Download");
    case Primary::retry:
        return QStringLiteral("Retry");
    case Primary::inUse:
        return QStringLiteral("In Use");
    case Primary::use:
        return QStringLiteral("Use");
    }
    // Reached only by a value outside the enum. Leaving out a default case lets compilers warn
    // when an enumerator is added.
    return {};
}

// Reads no widget and no member, so the same arguments give the same result and it can be called
// without a row. partialBytes counts only when there is no state and the file is not installed.
CatalogModelRow::Presentation CatalogModelRow::present(const CatalogModel &model, const QString &quant,
                                                       const QString &selectedFilename, bool installed,
                                                       const std::optional<ModelDownloadState> &state,
                                                       quint64 partialBytes, bool removable)
{
    using K = ModelDownloadState::Kind;
    Presentation p;
    p.file = rowFile(model, quant);
    p.installed = installed;
    const bool active = state && state->isActive();

    // The order decides. An active download wins even over an installed file and offers Cancel.
    // Without the file, a state that is no longer active gives Retry and no state gives Download.
    // The selected filename is compared only for installed files, so a selected file that is
    // missing is not shown as in use.
    if (active)
        p.primary = Primary::cancel;
    else if (!installed)
        p.primary = state ? Primary::retry : Primary::download;
    else if (p.file.filename == selectedFilename)
        p.primary = Primary::inUse;
    else
        p.primary = Primary::use;

    // During an active download the list stays empty, which hides the menu button, so the model
    // can be neither deleted nor removed from here until the download ends.
    if (!active) {
        if (installed)
            p.menuItems << QStringLiteral("Delete Model");
        if (removable)
            p.menuItems << QStringLiteral("Remove Repository");
    }
    // The picker is locked for the same time, since the progress and the Cancel button belong to
    // the file of the current variant.
    p.variantEnabled = !active;

    if (!state) {
        // With no state, a partial file is the only sign of an earlier download: 52428800 bytes
        // read as 50 MB.
        if (!installed && partialBytes > 0) {
            p.progress = Progress::paused;
            p.progressText = QStringLiteral("Paused at ") + mb(partialBytes) + QStringLiteral(" MB. Retry to resume.");
        }
        // Must return here in every case without a state, because the switch below dereferences
        // it.
        return p;
    }
    switch (state->kind) {
    case K::failed:
        p.progress = Progress::failed;
        p.progressText = state->message;
        break;
    case K::downloading: {
        p.progress = Progress::downloading;
        // A total of 0 is replaced by 1 so that the division is defined, and the clamp holds the
        // result between 0 and 1. For example, 30 MB received of 120 MB gives 0.25.
        const double total = state->total > 0 ? double(state->total) : 1.0;
        p.fraction = pelquin::clampFinite(double(state->received) / total, 0, 1, 0);
        p.progressText = mb(state->received) + QStringLiteral(" of ") + mb(state->total) + QStringLiteral(" MB");
        if (state->bytesPerSecond > 0)
            p.rateText = ModelDownloadManager::byteRate(state->bytesPerSecond);
        break;
    }
    case K::queued:
        p.progress = Progress::queued;
        p.progressText = QStringLiteral("Waiting to download\u2026");
        break;
    case K::verifying:
        p.progress = Progress::verifying;
        p.progressText = QStringLiteral("Verifying download\u2026");
        break;
    }
    return p;
}

// The model, the variant and the selected filename are copied into const members, so showing
// another variant or selection takes a new row. The store and the download source are kept as
// references and must outlive the row.
CatalogModelRow::CatalogModelRow(const CatalogModel &model, const QString &quant, const QString &selectedFilename,
                                 Actions actions, LocalSpeechModelStore &store, ModelDownloadSource &downloads,
                                 QWidget *parent)
    : QWidget(parent)
    , m_model(model)
    , m_quant(quant)
    , m_selectedFilename(selectedFilename)
    , m_actions(std::move(actions))
    , m_store(store)
    , m_downloads(downloads)
{
    using namespace ModelSymbols;
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(9);

    // 1. Name, badges, description; primary action and menu.
    auto *top = new QHBoxLayout;
    top->setSpacing(12);
    auto *info = new QVBoxLayout;
    info->setSpacing(5);
    auto *nameLine = new QHBoxLayout;
    nameLine->setSpacing(10);
    m_name = new QLabel(model.name, this);
    // QLabel would otherwise detect markup by itself; a name is shown exactly as it is written.
    m_name->setTextFormat(Qt::PlainText);
    m_name->setFont(headline());
    nameLine->addWidget(m_name);
    // label returns the whole badge and hands back its text part through words, which is kept for
    // badgeLabels. The lambda captures by reference and is used only inside this constructor.
    auto addBadge = [&](const QString &symbol, const QString &text, const QColor &color) {
        QLabel *words = nullptr;
        nameLine->addWidget(label(symbol, text, color, caption(), &words, this));
        words->setObjectName(QStringLiteral("badge"));
        m_badges << words;
    };
    if (model.capabilities.streaming)
        addBadge(QStringLiteral("waveform"), QStringLiteral("Live"), accent());
    if (model.recommended)
        addBadge(QStringLiteral("star.fill"), QStringLiteral("Recommended"), secondary());
    if (model.isUserAdded())
        addBadge(QStringLiteral("person.badge.plus"), QStringLiteral("Added"), secondary());
    nameLine->addStretch(1);
    info->addLayout(nameLine);
    auto *description = new QLabel(model.description, this);
    description->setTextFormat(Qt::PlainText);
    description->setWordWrap(true);
    description->setFont(callout());
    setTextColor(description, secondary());
    // Room for two lines of the callout font and 2 pixels more, so a long description cannot
    // stretch the row. With a line spacing of 16 the limit is 34.
    description->setMaximumHeight(QFontMetrics(callout()).lineSpacing() * 2 + 2);
    info->addWidget(description);
    top->addLayout(info, 1);
    top->addSpacing(12);

    auto *actionsBox = new QHBoxLayout;
    actionsBox->setSpacing(6);
    m_primary = new QPushButton(this);
    m_primary->setObjectName(QStringLiteral("primaryAction"));
    m_primary->setFont(smallControlFont());
    // The case is chosen when the click arrives, from the presentation last stored by refresh, so
    // one connection serves every state of the button. Download and Retry share a callback, and an
    // empty callback is skipped.
    connect(m_primary, &QPushButton::clicked, this, [this] {
        const std::function<void()> *action = nullptr;
        switch (m_presentation.primary) {
        case Primary::cancel:
            action = &m_actions.onCancel;
            break;
        case Primary::download:
        case Primary::retry:
            action = &m_actions.onDownload;
            break;
        case Primary::use:
            action = &m_actions.onSelect;
            break;
        case Primary::inUse:
            break;
        }
        if (action && *action)
            (*action)();
    });
    QLabel *inUseText = nullptr;
    QFont inUseFont = callout();
    inUseFont.setWeight(QFont::Medium);
    m_inUse = label(QStringLiteral("checkmark.circle.fill"), QStringLiteral("In Use"), green(), inUseFont,
                    &inUseText, this);
    m_inUse->setObjectName(QStringLiteral("inUse"));
    m_more = moreActionsButton(this);
    // This menu stays attached for the life of the row; buildMenu only replaces its entries.
    m_menu = new PelquinMenu(m_more);
    m_more->setMenu(m_menu);
    actionsBox->addWidget(m_primary, 0, Qt::AlignTop);
    actionsBox->addWidget(m_inUse, 0, Qt::AlignTop);
    actionsBox->addWidget(m_more, 0, Qt::AlignTop);
    top->addLayout(actionsBox);
    column->addLayout(top);

    // 2. Languages and attribution.
    auto *meta = new QHBoxLayout;
    meta->setSpacing(12);
    // Without a language summary no label is made and m_languages stays null, so users of
    // languagesLabel must check it.
    if (!model.languageSummary().isEmpty()) {
        meta->addWidget(label(QStringLiteral("globe"), model.languageSummary(), secondary(), caption(), &m_languages,
                              this));
    }
    m_link = new QToolButton(this);
    m_link->setObjectName(QStringLiteral("attribution"));
    m_link->setAutoRaise(true);
    m_link->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_link->setIcon(PelquinSymbols::icon(QStringLiteral("link"), secondary(), 12, SymbolStyle::Library));
    m_link->setIconSize(QSize(12, 12));
    m_link->setFont(caption());
    setTextColor(m_link, secondary());
    // Cut in the middle so that both the start and the end of a long attribution stay readable.
    // The text is cut once, for a fixed width, and does not follow the row's size.
    m_link->setText(QFontMetrics(caption()).elidedText(model.attribution(), Qt::ElideMiddle, kLinkWidth));
    m_link->setToolTip(QStringLiteral("Open ") + model.repoID + QStringLiteral(" on Hugging Face"));
    m_link->setCursor(Qt::PointingHandCursor);
    const QUrl page = model.repoURL();
    // The address is captured by value, so the handler does not depend on the constructor's model
    // argument, which may be gone by then. An invalid address makes the click do nothing.
    connect(m_link, &QToolButton::clicked, this, [page] {
        if (page.isValid())
            QDesktopServices::openUrl(page);
    });
    meta->addWidget(m_link);
    meta->addStretch(1);
    column->addLayout(meta);

    // 3. Variant.
    auto *variant = new QHBoxLayout;
    variant->setSpacing(12);
    // With fewer than two files there is nothing to choose, so a label takes the place of the
    // picker. Exactly one of m_picker and m_variantText is therefore set; the other stays null.
    if (model.files.size() < 2) {
        m_variantBox = label(QStringLiteral("shippingbox"), variantText(rowFile(model, quant)), secondary(),
                             caption(), &m_variantText, this);
        variant->addWidget(m_variantBox);
    } else {
        m_picker = new QComboBox(this);
        m_picker->setObjectName(QStringLiteral("variantPicker"));
        m_picker->setAccessibleName(QStringLiteral("Variant"));
        m_picker->setFont(smallControlFont());
        m_picker->setFixedWidth(220);
        // Entries keep the order of model.files. Both the handler below and refresh use a picker
        // index as an index into that list, so sorting or filtering here would break them.
        for (const CatalogQuantFile &f : model.files)
            m_picker->addItem(variantText(f), f.quant);
        // activated is sent for a choice by the user, not for setCurrentIndex. With
        // currentIndexChanged instead, refresh setting the picker would call onQuantChange.
        connect(m_picker, &QComboBox::activated, this, [this](int index) {
            if (index >= 0 && index < m_model.files.size() && m_actions.onQuantChange)
                m_actions.onQuantChange(m_model.files.at(index).quant);
        });
        variant->addWidget(m_picker);
    }
    variant->addStretch(1);
    column->addLayout(variant);

    // 4. Progress area.
    m_paused = label(QStringLiteral("pause.circle"), {}, secondary(), caption(), &m_pausedText, this);
    m_failed = label(QStringLiteral("exclamationmark.triangle.fill"), {}, red(), caption(), &m_failedText, this);
    m_failedText->setWordWrap(true);
    m_downloading = new QWidget(this);
    auto *downloadingBox = new QVBoxLayout(m_downloading);
    downloadingBox->setContentsMargins(0, 0, 0, 0);
    downloadingBox->setSpacing(4);
    m_bar = new QProgressBar(m_downloading);
    m_bar->setRange(0, kBarSteps);
    m_bar->setTextVisible(false);
    m_bar->setFixedHeight(6);
    downloadingBox->addWidget(m_bar);
    auto *ofLine = new QHBoxLayout;
    m_ofLine = new QLabel(m_downloading);
    m_ofLine->setFont(caption());
    setTextColor(m_ofLine, secondary());
    m_rate = new QLabel(m_downloading);
    m_rate->setObjectName(QStringLiteral("rate"));
    m_rate->setFont(caption());
    setTextColor(m_rate, secondary());
    ofLine->addWidget(m_ofLine);
    ofLine->addStretch(1);
    ofLine->addWidget(m_rate);
    downloadingBox->addLayout(ofLine);
    // Shared by the queued and verifying phases, which differ only in their text.
    m_waiting = new QWidget(this);
    auto *waitingBox = new QHBoxLayout(m_waiting);
    waitingBox->setContentsMargins(0, 0, 0, 0);
    waitingBox->setSpacing(7);
    waitingBox->addWidget(new PelquinSpinner(pelquin::Clock::system(), 12, m_waiting));
    m_waitingText = new QLabel(m_waiting);
    m_waitingText->setFont(caption());
    setTextColor(m_waitingText, secondary());
    waitingBox->addWidget(m_waitingText);
    waitingBox->addStretch(1);
    // All four areas sit in the column from the start but hidden; refresh shows at most one, so
    // hidden ones take no space.
    for (QWidget *w : {m_paused, m_failed, m_downloading, m_waiting}) {
        w->hide();
        column->addWidget(w);
    }

    // Connected after all widgets exist, because refresh uses most of them without a null check.
    // The direct call below gives the row its first content without waiting for a signal.
    connect(&m_store, &LocalSpeechModelStore::modelsChanged, this, &CatalogModelRow::refresh);
    connect(&m_downloads, &ModelDownloadSource::statesChanged, this, &CatalogModelRow::refresh);
    refresh();
}

// Maps the current progress to the label that carries its text, so refresh can set the text
// without knowing which area is showing.
QLabel *CatalogModelRow::progressLabel() const
{
    switch (m_presentation.progress) {
    case Progress::none:
        return nullptr;
    case Progress::paused:
        return m_pausedText;
    case Progress::failed:
        return m_failedText;
    case Progress::downloading:
        return m_ofLine;
    case Progress::queued:
    case Progress::verifying:
        return m_waitingText;
    }
    return nullptr;
}

// Reads the state of the row's file afresh whichever signal arrived, and sets the widgets from the
// result. Running it twice without a change between leaves the row as it was.
void CatalogModelRow::refresh()
{
    const CatalogQuantFile file = rowFile(m_model, m_quant);
    const bool installed = m_store.model(file.filename).has_value();
    const std::optional<ModelDownloadState> state = m_downloads.state(file.filename);
    // The partial file is looked at only when the row could show it.
    const quint64 partial = !state && !installed ? m_downloads.partialSize(file.filename) : 0;
    const Presentation p = present(m_model, m_quant, m_selectedFilename, installed, state, partial,
                                   bool(m_actions.onRemoveRepository));
    // The menu is refilled only when its entries differ, so the frequent progress updates do not
    // clear a menu the user has open. The first run builds it in any case.
    const bool menuChanged = !m_hasPresentation || p.menuItems != m_presentation.menuItems;
    // Stored before the widgets are touched, because buildMenu and progressLabel below read the
    // member and not p.
    m_presentation = p;
    m_hasPresentation = true;

    m_primary->setVisible(p.primary != Primary::inUse);
    m_primary->setText(primaryText(p.primary));
    m_inUse->setVisible(p.primary == Primary::inUse);
    m_more->setVisible(!p.menuItems.isEmpty());
    if (menuChanged)
        buildMenu();

    if (m_picker) {
        m_picker->setEnabled(p.variantEnabled);
        // m_quant never changes, so if the user has picked another variant but this row lives on,
        // the next refresh moves the picker back to the row's own file.
        const int index = m_model.files.indexOf(p.file);
        if (m_picker->currentIndex() != index)
            m_picker->setCurrentIndex(index);
    }

    m_paused->setVisible(p.progress == Progress::paused);
    m_failed->setVisible(p.progress == Progress::failed);
    m_downloading->setVisible(p.progress == Progress::downloading);
    m_waiting->setVisible(p.progress == Progress::queued || p.progress == Progress::verifying);
    // Null only when there is no progress to show; the old text then stays in its hidden label.
    if (QLabel *text = progressLabel())
        text->setText(p.progressText);
    // Outside a download the fraction is 0, so the bar goes back to empty and a later download
    // does not start from an old value.
    m_bar->setValue(pelquin::checkedRound<int>(p.fraction * kBarSteps, 0, kBarSteps));
    m_rate->setText(p.rateText);
    m_rate->setVisible(!p.rateText.isEmpty());
}

// Clearing the menu deletes the actions it owns and their connections with them, so refilling it
// does not leave a callback connected twice.
void CatalogModelRow::buildMenu()
{
    m_menu->clear();
    for (const QString &item : std::as_const(m_presentation.menuItems)) {
        QAction *action = m_menu->addAction(item);
        // Entries are told apart by their text alone, so this must match the string in present
        // exactly. If only one were changed, the delete entry would run onRemoveRepository.
        const bool isDelete = item == QLatin1String("Delete Model");
        action->setObjectName(isDelete ? QStringLiteral("deleteModel") : QStringLiteral("removeRepository"));
        PelquinMenu::setDestructive(action, isDelete);
        connect(action, &QAction::triggered, this, [this, isDelete] {
            const auto &f = isDelete ? m_actions.onDelete : m_actions.onRemoveRepository;
            if (f)
                f();
        });
    }
}
