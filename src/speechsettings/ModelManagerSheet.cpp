/*
 * Runs the dialog that lists speech models and lets the user download, choose, delete or import
 * them and add repositories. The list holds no state of its own: rebuildList drops the rows and
 * makes them again from the catalog, the stores, the settings and the sheet's filter and quant
 * picks. Row actions call the stores or the settings, whose change signals lead back to
 * rebuildList. Adding and importing end in callbacks that may come after the sheet is gone, so
 * they hold it through a QPointer. While either runs, the add buttons are disabled; failures end
 * up in the error banner.
 */
#include "speechsettings/ModelManagerSheet.h"

#include "core/NotchSettings.h"
#include "speechsettings/CatalogModelRow.h"
#include "speechsettings/ImportedModelRow.h"
#include "speechsettings/ModelDownloadSource.h"
#include "speechsettings/ModelFileChooser.h"
#include "models/ModelRepositoryStore.h"
#include "speechsettings/ModelSymbols.h"
#include "style/PelquinSymbols.h"

#include <QButtonGroup>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QSet>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

using SymbolStyle = PelquinSymbols::Style;

namespace {

QFrame *divider(QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("color: rgba(0, 0, 0, 30);"));
    return line;
}

// Strips spaces and tabs from both ends and leaves other characters alone, line breaks included.
// The two indices stop where they meet: for a text of three spaces, from reaches 3, to stays 3,
// and mid(3, 0) gives an empty string.
QString trimSpacesAndTabs(const QString &text)
{
    qsizetype from = 0;
    qsizetype to = text.size();
    auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (from < to && blank(text.at(from)))
        ++from;
    while (to > from && blank(text.at(to - 1)))
        --to;
    return text.mid(from, to - from);
}

// The alert that asks for a repository id. The typed text lives in the
// sheet, so a failed attempt leaves it there for the next one.
class AddRepositoryAlert : public QDialog {
public:
    AddRepositoryAlert(ModelManagerSheet *sheet)
        : QDialog(sheet)
    {
        setObjectName(QStringLiteral("addRepositoryAlert"));
        setWindowTitle(QStringLiteral("Add Model Repository"));
        setAttribute(Qt::WA_DeleteOnClose);
        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(20, 18, 20, 16);
        column->setSpacing(10);
        auto *title = new QLabel(QStringLiteral("Add Model Repository"), this);
        title->setFont(ModelSymbols::headline());
        auto *message = new QLabel(
            QStringLiteral("Enter the name of a public Hugging Face repository that contains compatible model files."),
            this);
        message->setWordWrap(true);
        message->setFont(ModelSymbols::callout());
        field = new QLineEdit(sheet->repoInput(), this);
        field->setObjectName(QStringLiteral("repoField"));
        field->setPlaceholderText(QStringLiteral("owner/name"));
        auto *buttons = new QHBoxLayout;
        buttons->addStretch(1);
        cancel = new QPushButton(QStringLiteral("Cancel"), this);
        // Without auto-default, Cancel does not become the default button when it gets focus, so
        // Add keeps that role.
        cancel->setAutoDefault(false);
        add = new QPushButton(QStringLiteral("Add"), this);
        add->setDefault(true);
        buttons->addWidget(cancel);
        buttons->addWidget(add);
        column->addWidget(title);
        column->addWidget(message);
        column->addWidget(field);
        column->addLayout(buttons);
        setFixedWidth(360);

        // The slots below go through this guarded pointer, which turns null if the sheet is
        // destroyed first.
        QPointer<ModelManagerSheet> owner(sheet);
        // Add needs something other than white space in the field. The first call below covers
        // text carried over from an earlier attempt, for which textChanged does not fire.
        auto syncAdd = [this] { add->setEnabled(!field->text().trimmed().isEmpty()); };
        // Edits are copied to the sheet because addRepository reads the text from there after this
        // alert has closed.
        connect(field, &QLineEdit::textChanged, this, [owner, syncAdd](const QString &text) {
            if (owner)
                owner->setRepoInput(text);
            syncAdd();
        });
        syncAdd();
        // Only the button empties the kept text. Escape goes straight to reject, so the typed text
        // is still there when the alert is opened again.
        connect(cancel, &QPushButton::clicked, this, [this, owner] {
            if (owner)
                owner->setRepoInput({});
            reject();
        });
        connect(add, &QPushButton::clicked, this, [this, owner] {
            if (!add->isEnabled())
                return;
            // The alert may be gone once it is accepted: keep what comes after on the stack.
            const QPointer<ModelManagerSheet> sheet = owner;
            accept();
            if (sheet)
                sheet->addRepository();
        });
    }

    QLineEdit *field = nullptr;
    QPushButton *cancel = nullptr;
    QPushButton *add = nullptr;
};

} // namespace

ModelManagerSheet::ModelManagerSheet(NotchSettings &settings, QWidget *parent)
    : ModelManagerSheet(settings, ModelLibraryContext::shared(), parent)
{
}

ModelManagerSheet::ModelManagerSheet(NotchSettings &settings, const ModelLibraryContext &context, QWidget *parent)
    : QDialog(parent)
    , m_settings(settings)
    , m_context(context)
{
    setObjectName(QStringLiteral("modelManagerSheet"));
    setWindowTitle(QStringLiteral("Speech Models"));
    setFixedSize(660, 560);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    column->addWidget(buildHeader());
    column->addWidget(divider(this));

    // Page 0 is the empty state and page 1 the scrolling list. rebuildList selects the list by its
    // index, so the order in which the pages are added matters.
    m_listStack = new QStackedWidget(this);
    // Empty state.
    m_empty = new QWidget(m_listStack);
    m_empty->setObjectName(QStringLiteral("emptyState"));
    auto *emptyColumn = new QVBoxLayout(m_empty);
    emptyColumn->addStretch(1);
    auto *emptyIcon = new QLabel(m_empty);
    emptyIcon->setPixmap(PelquinSymbols::icon(QStringLiteral("waveform"), ModelSymbols::secondary(), 40, SymbolStyle::Library)
                             .pixmap(40, 40));
    emptyIcon->setAlignment(Qt::AlignCenter);
    m_emptyTitle = new QLabel(m_empty);
    m_emptyTitle->setFont(ModelSymbols::title2());
    m_emptyTitle->setAlignment(Qt::AlignCenter);
    m_emptyDescription = new QLabel(m_empty);
    m_emptyDescription->setFont(ModelSymbols::callout());
    ModelSymbols::setTextColor(m_emptyDescription, ModelSymbols::secondary());
    m_emptyDescription->setAlignment(Qt::AlignCenter);
    m_emptyDescription->setWordWrap(true);
    // With nothing listed, adding a repository is the way on: offered
    // right here, not only behind the footer's menu.
    m_emptyAddRepository = new QPushButton(QStringLiteral("Add Hugging Face Repository\u2026"), m_empty);
    m_emptyAddRepository->setObjectName(QStringLiteral("emptyAddRepository"));
    m_emptyAddRepository->setIcon(
        PelquinSymbols::icon(QStringLiteral("link.badge.plus"), Qt::white, 16, SymbolStyle::Library));
    m_emptyAddRepository->setAutoDefault(false);
    m_emptyAddRepository->setCursor(Qt::PointingHandCursor);
    QPalette prominent = m_emptyAddRepository->palette();
    // The disabled colour group is left alone, so the button can still look disabled while
    // updateBusy has it switched off.
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        prominent.setColor(group, QPalette::Button, ModelSymbols::accent());
        prominent.setColor(group, QPalette::ButtonText, Qt::white);
    }
    m_emptyAddRepository->setPalette(prominent);
    connect(m_emptyAddRepository, &QPushButton::clicked, this, &ModelManagerSheet::showAddRepository);
    emptyColumn->addWidget(emptyIcon);
    emptyColumn->addWidget(m_emptyTitle);
    m_emptyDescription->setFixedWidth(420);
    emptyColumn->addWidget(m_emptyDescription, 0, Qt::AlignHCenter);
    emptyColumn->addSpacing(8);
    emptyColumn->addWidget(m_emptyAddRepository, 0, Qt::AlignHCenter);
    emptyColumn->addStretch(1);
    m_listStack->addWidget(m_empty);
    // The list.
    auto *scroll = new QScrollArea(m_listStack);
    scroll->setObjectName(QStringLiteral("modelList"));
    scroll->setFrameShape(QFrame::NoFrame);
    // The content follows the width of the viewport. There is no horizontal scroll bar, so rows
    // have to fit that width.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_listContent = new QWidget(scroll);
    m_listLayout = new QVBoxLayout(m_listContent);
    m_listLayout->setContentsMargins(12, 10, 12, 10);
    m_listLayout->setSpacing(0);
    scroll->setWidget(m_listContent);
    m_listStack->addWidget(scroll);
    column->addWidget(m_listStack, 1);

    // Error banner.
    m_bannerDivider = divider(this);
    m_banner = new QWidget(this);
    m_banner->setObjectName(QStringLiteral("errorBanner"));
    m_banner->setAttribute(Qt::WA_StyledBackground);
    // The selector names the banner itself, which keeps the tint off the icon, the text and the
    // button inside it.
    m_banner->setStyleSheet(QStringLiteral("#errorBanner { background: rgba(255, 59, 48, 15); }"));
    auto *bannerRow = new QHBoxLayout(m_banner);
    bannerRow->setContentsMargins(16, 10, 16, 10);
    bannerRow->setSpacing(8);
    auto *bannerIcon = new QLabel(m_banner);
    bannerIcon->setPixmap(PelquinSymbols::icon(QStringLiteral("exclamationmark.triangle.fill"), ModelSymbols::red(), 16,
                                               SymbolStyle::Library)
                              .pixmap(16, 16));
    m_bannerText = new QLabel(m_banner);
    m_bannerText->setObjectName(QStringLiteral("errorText"));
    m_bannerText->setTextFormat(Qt::PlainText);
    m_bannerText->setWordWrap(true);
    m_bannerText->setFont(ModelSymbols::callout());
    // Limits a long message to about two lines, so the banner cannot squeeze the list.
    m_bannerText->setMaximumHeight(QFontMetrics(ModelSymbols::callout()).lineSpacing() * 2 + 2);
    ModelSymbols::setTextColor(m_bannerText, ModelSymbols::red());
    m_dismissError = new QToolButton(m_banner);
    m_dismissError->setObjectName(QStringLiteral("dismissError"));
    m_dismissError->setAutoRaise(true);
    m_dismissError->setIcon(
        PelquinSymbols::icon(QStringLiteral("xmark"), ModelSymbols::red(), 14, SymbolStyle::Library));
    m_dismissError->setToolTip(QStringLiteral("Dismiss"));
    m_dismissError->setAccessibleName(QStringLiteral("Dismiss"));
    connect(m_dismissError, &QToolButton::clicked, this, [this] { setError(std::nullopt); });
    bannerRow->addWidget(bannerIcon, 0, Qt::AlignTop);
    bannerRow->addWidget(m_bannerText, 1);
    bannerRow->addWidget(m_dismissError, 0, Qt::AlignTop);
    column->addWidget(m_bannerDivider);
    column->addWidget(m_banner);
    // The banner and its divider start hidden and are switched together by setError.
    m_bannerDivider->hide();
    m_banner->hide();

    column->addWidget(divider(this));
    column->addWidget(buildFooter());

    // These three signals can change which rows exist or which one is in use. Download states are
    // not among them: the catalog rows are handed the download source, so progress does not
    // rebuild the list. Qt drops the connections when the sheet is destroyed, although the stores
    // live on.
    connect(m_context.store, &LocalSpeechModelStore::modelsChanged, this, &ModelManagerSheet::rebuildList);
    connect(m_context.repositories, &ModelRepositoryStore::modelsChanged, this, &ModelManagerSheet::rebuildList);
    connect(&m_settings, &NotchSettings::localModelFilenameChanged, this, &ModelManagerSheet::rebuildList);
    rebuildList();
}

QWidget *ModelManagerSheet::buildHeader()
{
    auto *header = new QWidget(this);
    auto *row = new QHBoxLayout(header);
    row->setContentsMargins(20, 16, 20, 16);
    row->setSpacing(0);
    auto *titles = new QVBoxLayout;
    titles->setSpacing(3);
    auto *title = new QLabel(QStringLiteral("Speech Models"), header);
    title->setFont(ModelSymbols::title2());
    auto *subtitle = new QLabel(QStringLiteral("Download speech models that run entirely on this computer."), header);
    subtitle->setFont(ModelSymbols::callout());
    ModelSymbols::setTextColor(subtitle, ModelSymbols::secondary());
    titles->addWidget(title);
    titles->addWidget(subtitle);
    row->addLayout(titles);
    row->addStretch(1);
    row->addSpacing(12);

    auto *segments = new QWidget(header);
    segments->setAccessibleName(QStringLiteral("Models"));
    segments->setFixedWidth(160);
    auto *segmentRow = new QHBoxLayout(segments);
    segmentRow->setContentsMargins(0, 0, 0, 0);
    segmentRow->setSpacing(0);
    m_filterAll = new QPushButton(QStringLiteral("All"), segments);
    m_filterInstalled = new QPushButton(QStringLiteral("Installed"), segments);
    auto *group = new QButtonGroup(segments);
    group->setExclusive(true);
    for (QPushButton *b : {m_filterAll, m_filterInstalled}) {
        b->setCheckable(true);
        // The segments give up auto-default so they do not take over from Done, and they take
        // focus by Tab but not by a click.
        b->setAutoDefault(false);
        b->setFocusPolicy(Qt::TabFocus);
        group->addButton(b);
        segmentRow->addWidget(b, 1);
    }
    m_filterAll->setChecked(true);
    // The group is exclusive, so watching one button is enough: it reports true when Installed is
    // chosen and false when All takes over.
    connect(m_filterInstalled, &QPushButton::toggled, this, [this](bool on) { setShowInstalledOnly(on); });
    row->addWidget(segments, 0, Qt::AlignVCenter);
    return header;
}

QWidget *ModelManagerSheet::buildFooter()
{
    auto *footer = new QWidget(this);
    auto *row = new QHBoxLayout(footer);
    row->setContentsMargins(16, 12, 16, 12);
    row->setSpacing(12);

    m_add = new QToolButton(footer);
    m_add->setObjectName(QStringLiteral("addModel"));
    m_add->setIcon(
        PelquinSymbols::icon(QStringLiteral("plus"), palette().color(QPalette::ButtonText), 16, SymbolStyle::Library));
    m_add->setAutoRaise(true);
    // The button has no action of its own, so a click opens the menu directly; the style sheet
    // below hides the arrow that would mark it.
    m_add->setPopupMode(QToolButton::InstantPopup);
    m_add->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0px; }"));
    m_add->setToolTip(QStringLiteral("Add Model"));
    m_add->setAccessibleName(QStringLiteral("Add Model"));
    auto *menu = new QMenu(m_add);
    const QColor ink = palette().color(QPalette::WindowText);
    m_addRepositoryAction = menu->addAction(
        PelquinSymbols::icon(QStringLiteral("link.badge.plus"), ink, 16, SymbolStyle::Library),
        QStringLiteral("Hugging Face Repository\u2026"));
    m_importAction = menu->addAction(PelquinSymbols::icon(QStringLiteral("doc.badge.plus"), ink, 16, SymbolStyle::Library),
                                     QStringLiteral("Model File\u2026"));
    connect(m_addRepositoryAction, &QAction::triggered, this, &ModelManagerSheet::showAddRepository);
    connect(m_importAction, &QAction::triggered, this, &ModelManagerSheet::importModel);
    m_add->setMenu(menu);
    row->addWidget(m_add);

    auto *reveal = new QToolButton(footer);
    reveal->setObjectName(QStringLiteral("revealModels"));
    reveal->setIcon(PelquinSymbols::icon(QStringLiteral("folder"), ink, 16, SymbolStyle::Library));
    reveal->setAutoRaise(true);
    reveal->setToolTip(QStringLiteral("Show Models in the File Manager"));
    reveal->setAccessibleName(QStringLiteral("Show Models in the File Manager"));
    connect(reveal, &QToolButton::clicked, this, [this] { m_context.store->revealInFinder(); });
    row->addWidget(reveal);
    row->addStretch(1);

    // Spinner and text share one parent, so updateBusy shows or hides both in a single step.
    m_busy = new QWidget(footer);
    auto *busyRow = new QHBoxLayout(m_busy);
    busyRow->setContentsMargins(0, 0, 0, 0);
    busyRow->setSpacing(6);
    busyRow->addWidget(new SpinnerWidget(12, m_busy));
    m_busyText = new QLabel(m_busy);
    m_busyText->setObjectName(QStringLiteral("busyText"));
    m_busyText->setFont(ModelSymbols::caption());
    ModelSymbols::setTextColor(m_busyText, ModelSymbols::secondary());
    busyRow->addWidget(m_busyText);
    m_busy->hide();
    row->addWidget(m_busy);

    m_done = new QPushButton(QStringLiteral("Done"), footer);
    m_done->setObjectName(QStringLiteral("done"));
    // Enter closes the sheet unless another button has taken the default role.
    m_done->setDefault(true);
    connect(m_done, &QPushButton::clicked, this, &QDialog::accept);
    row->addWidget(m_done);
    return footer;
}

// Joins the catalog and the user's repositories, catalog first. Ids are compared in lower case, so
// an added Owner/Name is left out when the catalog has owner/name. A catalog entry without files
// is not listed, but its id is recorded before that test and still keeps out an added repository
// with the same id.
QList<CatalogModel> ModelManagerSheet::allModels() const
{
    QList<CatalogModel> all;
    QSet<QString> catalogIDs;
    for (const CatalogModel &m : m_context.catalog) {
        catalogIDs.insert(m.repoID.toLower());
        if (!m.files.isEmpty())
            all << m;
    }
    for (const CatalogModel &m : m_context.repositories->models()) {
        if (!catalogIDs.contains(m.repoID.toLower()) && !m.files.isEmpty())
            all << m;
    }
    return all;
}

QList<CatalogModel> ModelManagerSheet::visibleModels() const
{
    QList<CatalogModel> all = allModels();
    if (!m_showInstalledOnly)
        return all;
    // A model counts as installed when the store has at least one of its files, whichever quant
    // that is.
    all.removeIf([this](const CatalogModel &m) { return !installedQuant(m).has_value(); });
    return all;
}

// Finds installed files that no model in the full list names. It goes by allModels and not
// visibleModels, so the result does not depend on the filter. With a.bin and b.bin installed and
// only a.bin listed, b.bin is returned. File names are compared with case.
QList<LocalSpeechModel> ModelManagerSheet::customModels() const
{
    QSet<QString> listed;
    for (const CatalogModel &m : allModels()) {
        for (const CatalogQuantFile &f : m.files)
            listed.insert(f.filename);
    }
    QList<LocalSpeechModel> custom;
    for (const LocalSpeechModel &m : m_context.store->models()) {
        if (!listed.contains(m.filename))
            custom << m;
    }
    return custom;
}

// Returns the first installed quant in the order of the model's files, so with two installed the
// earlier one wins.
std::optional<QString> ModelManagerSheet::installedQuant(const CatalogModel &model) const
{
    for (const CatalogQuantFile &f : model.files) {
        if (m_context.store->model(f.filename))
            return f.quant;
    }
    return std::nullopt;
}

// The user's pick comes first, then a quant already installed, then the model's default file. A
// pick therefore stays in force even when a different quant of the same model is installed.
QString ModelManagerSheet::quant(const CatalogModel &model) const
{
    const auto chosen = m_quantSelection.constFind(model.repoID);
    if (chosen != m_quantSelection.constEnd())
        return *chosen;
    if (auto installed = installedQuant(model))
        return *installed;
    return model.defaultFile().quant;
}

void ModelManagerSheet::setShowInstalledOnly(bool installedOnly)
{
    if (installedOnly == m_showInstalledOnly)
        return;
    // Checking the button can fire toggled, which calls back into this function. The flag is
    // already updated by then, so the nested call stops at the test above and the list is rebuilt
    // once. After a click the button is checked already and setChecked does nothing.
    m_showInstalledOnly = installedOnly;
    (installedOnly ? m_filterInstalled : m_filterAll)->setChecked(true);
    rebuildList();
}

CatalogModelRow *ModelManagerSheet::makeRow(const CatalogModel &model)
{
    const QString q = quant(model);
    // The actions below are tied to this one file. They capture copies, because they run long
    // after the model passed in here may be gone.
    const CatalogQuantFile file = CatalogModelRow::rowFile(model, q);
    const QString name = file.filename;
    CatalogModelRow::Actions actions;
    const QString repoID = model.repoID;
    // Rebuilding makes a new row whose actions point at the file of the newly picked quant.
    actions.onQuantChange = [this, repoID](const QString &label) {
        m_quantSelection.insert(repoID, label);
        rebuildList();
    };
    // The old error and the banner are cleared before the download starts, so a failure reported
    // by the new attempt is not wiped out.
    actions.onDownload = [this, model, file] {
        m_context.downloads->clearError(file.filename);
        setError(std::nullopt);
        m_context.downloads->download(model, file);
    };
    actions.onCancel = [this, name] { m_context.downloads->cancel(name); };
    actions.onDelete = [this, name] { deleteInstalled(name); };
    actions.onSelect = [this, name] { m_settings.setLocalModelFilename(name); };
    // For catalog models the remove action stays an empty function.
    if (model.isUserAdded()) {
        actions.onRemoveRepository = [this, model] {
            m_context.repositories->remove(model);
            setError(std::nullopt);
        };
    }
    return new CatalogModelRow(model, q, m_settings.localModelFilename(), std::move(actions), *m_context.store,
                               *m_context.downloads, m_listContent);
}

// Replaces the whole content of the list and chooses between the list and the empty page. It may
// run from a signal raised by one of the rows it is about to drop.
void ModelManagerSheet::rebuildList()
{
    // Old rows may be inside the very signal that asked for the rebuild.
    while (QLayoutItem *item = m_listLayout->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            // Hidden at once, because deletion waits for the event loop and the old widget would
            // stay visible until then.
            w->hide();
            w->deleteLater();
        }
        // takeAt hands over the layout item but not the widget in it, so the two are disposed of
        // separately. The closing stretch is an item without a widget.
        delete item;
    }
    // The old row pointers are dropped before the early return below, so the empty state leaves
    // none behind.
    m_catalogRows.clear();
    m_importedRows.clear();
    m_importedTitle = nullptr;

    const QList<CatalogModel> visible = visibleModels();
    const QList<LocalSpeechModel> custom = customModels();
    // Imported files are shown under either filter, so the empty page needs both lists to be
    // empty.
    if (visible.isEmpty() && custom.isEmpty()) {
        m_emptyTitle->setText(m_showInstalledOnly ? QStringLiteral("No Installed Models")
                                                  : QStringLiteral("No Models Listed Yet"));
        m_emptyDescription->setText(
            m_showInstalledOnly
                ? QStringLiteral("Download a model from the All tab or import one from this computer.")
                : QStringLiteral("Add a Hugging Face repository by its id (owner/name) to list its models, "
                                 "or import a model file from this computer."));
        m_emptyAddRepository->setVisible(!m_showInstalledOnly);
        m_listStack->setCurrentWidget(m_empty);
        return;
    }
    m_listStack->setCurrentIndex(1);

    // Adds a rounded frame to the list and returns it with its inner layout, ready for rows.
    // Catalog models and imported files get a card each.
    auto card = [this] {
        auto *frame = new QFrame(m_listContent);
        frame->setObjectName(QStringLiteral("modelCard"));
        frame->setAttribute(Qt::WA_StyledBackground);
        frame->setStyleSheet(QStringLiteral("#modelCard { background: palette(base); border-radius: 8px; }"));
        auto *layout = new QVBoxLayout(frame);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        m_listLayout->addWidget(frame);
        frame->show(); // a layout would only show it on the next turn of the event loop
        return std::make_pair(frame, layout);
    };
    // Puts a row into a box with side margins. The card has none of its own, so its dividers run
    // the full width. Adding the row to the box's layout also makes the box its parent, so they
    // are freed together.
    auto inset = [](QWidget *parent, QWidget *row, int vertical) {
        auto *box = new QWidget(parent);
        auto *layout = new QVBoxLayout(box);
        layout->setContentsMargins(14, vertical, 14, vertical);
        layout->addWidget(row);
        return box;
    };

    if (!visible.isEmpty()) {
        auto [frame, layout] = card();
        for (qsizetype i = 0; i < visible.size(); ++i) {
            // A divider goes before each row except the first, so three rows get two dividers.
            if (i > 0)
                layout->addWidget(divider(frame));
            CatalogModelRow *row = makeRow(visible.at(i));
            m_catalogRows << row;
            layout->addWidget(inset(frame, row, 12));
        }
    }
    if (!custom.isEmpty()) {
        m_importedTitle = new QLabel(QStringLiteral("Imported Models"), m_listContent);
        m_importedTitle->setObjectName(QStringLiteral("importedTitle"));
        QFont f = ModelSymbols::callout();
        f.setWeight(QFont::DemiBold);
        m_importedTitle->setFont(f);
        ModelSymbols::setTextColor(m_importedTitle, ModelSymbols::secondary());
        // Below a card of catalog models the title keeps 16 px of distance; at the top of the list
        // 4 px are enough.
        m_importedTitle->setContentsMargins(14, visible.isEmpty() ? 4 : 16, 14, 6);
        m_listLayout->addWidget(m_importedTitle);
        m_importedTitle->show();
        auto [frame, layout] = card();
        const QString selected = m_settings.localModelFilename();
        for (qsizetype i = 0; i < custom.size(); ++i) {
            if (i > 0)
                layout->addWidget(divider(frame));
            // The callbacks keep their own copy of the name, since custom ends with this call.
            const QString name = custom.at(i).filename;
            auto *row = new ImportedModelRow(
                custom.at(i), selected == name, [this, name] { m_settings.setLocalModelFilename(name); },
                [this, name] { deleteInstalled(name); }, frame);
            m_importedRows << row;
            layout->addWidget(inset(frame, row, 10));
        }
    }
    // Takes up the spare height, so a short list stays at the top instead of spreading out.
    m_listLayout->addStretch(1);
}

// Stores the message and shows or hides the banner to match. Only nullopt hides it; a message that
// is present but empty would still show the banner.
void ModelManagerSheet::setError(const std::optional<QString> &message)
{
    m_errorMessage = message;
    m_bannerText->setText(message.value_or(QString()));
    m_banner->setVisible(message.has_value());
    m_bannerDivider->setVisible(message.has_value());
}

void ModelManagerSheet::setImporting(bool importing)
{
    m_isImporting = importing;
    updateBusy();
}

void ModelManagerSheet::setResolving(bool resolving)
{
    m_isResolvingRepo = resolving;
    updateBusy();
}

// Importing and adding a repository have separate flags, so the end of one does not end the busy
// state while the other still runs. With both set, the text speaks of the import.
void ModelManagerSheet::updateBusy()
{
    const bool busy = m_isImporting || m_isResolvingRepo;
    m_add->setEnabled(!busy);
    m_emptyAddRepository->setEnabled(!busy);
    m_busy->setVisible(busy);
    m_busyText->setText(m_isImporting ? QStringLiteral("Importing\u2026") : QStringLiteral("Adding repository\u2026"));
}

// The name may be a reference into the callback of the row that was clicked. If removing the model
// triggers a rebuild, that row is deleted later and not at once, which keeps the reference valid
// until this function returns.
void ModelManagerSheet::deleteInstalled(const QString &filename)
{
    // Done before the lookup, so partial data is discarded even when the store has no finished
    // file of that name and the function returns early.
    m_context.downloads->discardPartial(filename);
    const std::optional<LocalSpeechModel> model = m_context.store->model(filename);
    if (!model)
        return;
    // An error leaves the chosen model in the settings as it was.
    if (const std::optional<LocalModelError> error = m_context.store->remove(*model)) {
        setError(error->errorDescription());
        return;
    }
    // If the deleted model was the chosen one, the first remaining model takes its place: with
    // a.bin deleted and b.bin left, b.bin is chosen. With none left, the stored name becomes
    // empty.
    if (m_settings.localModelFilename() == filename) {
        const QList<LocalSpeechModel> left = m_context.store->models();
        m_settings.setLocalModelFilename(left.isEmpty() ? QString() : left.first().filename);
    }
    setError(std::nullopt);
}

void ModelManagerSheet::showAddRepository()
{
    // A request made while an alert is still there is ignored.
    if (m_alert)
        return;
    m_alert = new AddRepositoryAlert(this);
    m_alert->open();
}

void ModelManagerSheet::addRepository()
{
    // Blank text, or an addition already under way, ends here. The trimmed copy serves only this
    // test; the store receives the text as typed.
    if (trimSpacesAndTabs(m_repoInput).isEmpty() || m_isResolvingRepo)
        return;
    // Set before the call, so the busy state also ends correctly if the callback runs while add is
    // still on the stack.
    setResolving(true);
    QPointer<ModelManagerSheet> self(this);
    m_context.repositories->add(m_repoInput, [self](const RepositoryResult &result) {
        if (!self)
            return;
        if (result.model) {
            // Success empties the kept text. After a failure it stays, and the next alert opens
            // with it for correction.
            self->m_repoInput.clear();
            self->setError(std::nullopt);
        } else {
            self->setError(result.error ? result.error->errorDescription()
                                        : QStringLiteral("The repository could not be added."));
        }
        self->setResolving(false);
    });
}

void ModelManagerSheet::importModel()
{
    // A context without a chooser is allowed; the import action then does nothing.
    if (!m_context.fileChooser || m_isImporting)
        return;
    QPointer<ModelManagerSheet> self(this);
    m_context.fileChooser->chooseModelFile(this, [self](const QString &path) {
        // The answer comes later, so the state is tested again: the sheet may be gone, the user
        // may have cancelled, or another import may have begun meanwhile.
        if (!self || path.isEmpty() || self->m_isImporting)
            return;
        self->setImporting(true);
        self->m_context.store->importModel(path, [self](const LocalModelImportResult &result) {
            if (!self)
                return;
            if (result.model) {
                // An imported model replaces the current choice, even a valid one. The settings
                // signal then rebuilds the list with this file marked as in use.
                self->m_settings.setLocalModelFilename(result.model->filename);
                self->setError(std::nullopt);
            } else {
                self->setError(result.error ? result.error->errorDescription()
                                            : QStringLiteral("The model could not be imported."));
            }
            // Reached after success and failure alike, so the add buttons come back either way.
            self->setImporting(false);
        });
    });
}
