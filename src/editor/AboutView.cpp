/*
 * Builds the About sheet from an AboutConfiguration. configured() gathers the source address and
 * the credits, makeSheet() wraps a new AboutView in a modal dialog, and the constructor lays out
 * the column once, hiding the parts with nothing to show. The address is filtered on its way into
 * m_sourceUrl, which gives the link button its text, visibility and target. OK only emits
 * dismissRequested(), which makeSheet() ties to the dialog's accept().
 */
#include "editor/AboutView.h"

#include "editor/AboutBuildConfiguration.h"
#include "editor/ContentViewSymbols.h"
#include "style/PelquinPalette.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QFile>
#include <QFrame>
#include <QGuiApplication>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

using EditorSymbols::withAlpha;

// Only a web page may be opened from the About sheet.
QUrl webAddressOrEmpty(const QUrl &url)
{
    // File paths and mail addresses stop here, as they carry no host; an ftp address with a host
    // is dropped by the scheme test below. Both give an empty URL, so callers need only check
    // isEmpty().
    if (!url.isValid() || url.host().isEmpty())
        return {};
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1StringView("https") && scheme != QLatin1StringView("http"))
        return {};
    return url;
}

QFont pixelFont(int pixels, QFont::Weight weight = QFont::Normal)
{
    QFont font = QApplication::font();
    font.setPixelSize(pixels);
    font.setWeight(weight);
    return font;
}

QLabel *makeLabel(const QString &text, const QFont &font, const QColor &color, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    // Credits come from configuration: never render them as markup.
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    label->setAlignment(Qt::AlignHCenter);
    label->setWordWrap(true);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    return label;
}

// Works in logical units: a side of 80 at a ratio of 2 gives a pixmap of 160 by 160 pixels, drawn
// on in coordinates from 0 to 80. The ratio must be set before the painter opens.
QPixmap roundedIcon(const QIcon &icon, int side, qreal radius, qreal devicePixelRatio)
{
    const QPixmap source = icon.pixmap(QSize(side, side), devicePixelRatio);
    QPixmap rounded(QSize(side, side) * devicePixelRatio);
    rounded.setDevicePixelRatio(devicePixelRatio);
    // A new pixmap holds undefined pixels, and the clip leaves the corners unpainted, so they have
    // to be cleared first.
    rounded.fill(Qt::transparent);
    QPainter painter(&rounded);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(0, 0, side, side), radius, radius);
    painter.setClipPath(clip);
    painter.drawPixmap(QRect(0, 0, side, side), source);
    return rounded;
}

} // namespace

// The build's own credits live in a resource of this static library:
// registered here so the linker keeps it (outside any namespace, as the
// macro asks).
static void initAboutResource()
{
    Q_INIT_RESOURCE(editor);
}

AboutConfiguration AboutConfiguration::configured()
{
    AboutConfiguration configuration;
    // Asks whether the variable is set, not whether it has text, because an empty value has to win
    // over the build's. The address is stored unfiltered here; the AboutView constructor filters
    // it.
    configuration.sourceCodeUrl =
        QUrl(qEnvironmentVariableIsSet("PELQUIN_SOURCE_URL") ? qEnvironmentVariable("PELQUIN_SOURCE_URL")
                                                             : QStringLiteral(PELQUIN_BUILD_SOURCE_URL));
    // Has to run before the file is opened, or the path may not be found. If opening fails, the
    // title and the credits stay empty and the view leaves that section out.
    initAboutResource();
    QFile file(QStringLiteral(":/about/credits.txt"));
    if (file.open(QIODevice::ReadOnly)) {
        // The first line is the title, every other one a credit.
        QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n');
        // Trimming also takes off the carriage return of Windows line ends and turns blank lines
        // into empty ones for removal: the lines "Title", "" and " A " give the title "Title" and
        // the single credit "A".
        for (QString &line : lines)
            line = line.trimmed();
        lines.removeAll(QString());
        if (!lines.isEmpty())
            configuration.creditsTitle = lines.takeFirst();
        configuration.credits = lines;
    }
    return configuration;
}

QString AboutView::versionString()
{
    const QString version = QCoreApplication::applicationVersion();
    return version.isEmpty() ? QStringLiteral("1.0") : version;
}

// An empty configuration, not configured(): the view then shows no link, credits or divider.
AboutView::AboutView(QWidget *parent) : AboutView(AboutConfiguration(), parent) {}

AboutView::AboutView(const AboutConfiguration &configuration, QWidget *parent)
    : QWidget(parent)
    , m_sourceUrl(webAddressOrEmpty(configuration.sourceCodeUrl))
{
    setFixedWidth(320);
    const QColor label = palette().color(QPalette::WindowText);
    const QColor secondary = withAlpha(label, 0.55f);
    // The credits are small type: the program's secondary ink, which reads
    // on the sheet's grey in light and in dark.
    const QColor credit = PelquinPalette::secondary(palette());

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(16);
    column->setAlignment(Qt::AlignHCenter);

    m_icon = new QLabel(this);
    m_icon->setObjectName(QStringLiteral("aboutIcon"));
    m_icon->setFixedSize(80, 80);
    const QIcon appIcon = QGuiApplication::windowIcon();
    // A hidden widget takes no room in the layout, so without an application icon the column
    // starts at the title.
    if (appIcon.isNull()) {
        m_icon->hide();
    } else {
        m_icon->setPixmap(roundedIcon(appIcon, 80, 18, devicePixelRatioF()));
    }
    column->addWidget(m_icon, 0, Qt::AlignHCenter);

    auto *titleBlock = new QVBoxLayout;
    titleBlock->setSpacing(4);
    titleBlock->addWidget(makeLabel(QStringLiteral("Pelquin"), pixelFont(20, QFont::Bold), label, this));
    m_version = makeLabel(tr("Version %1").arg(versionString()), pixelFont(12), secondary, this);
    m_version->setObjectName(QStringLiteral("aboutVersion"));
    titleBlock->addWidget(m_version);
    column->addLayout(titleBlock);

    auto *description = makeLabel(tr("Суфлёр для Linux с прокруткой в такт речи. На основе Quorbell."),
                                  pixelFont(13), secondary, this);
    description->setContentsMargins(16, 0, 16, 0);
    column->addWidget(description);

    m_link = new QPushButton(this);
    m_link->setObjectName(QStringLiteral("sourceLink"));
    m_link->setCursor(Qt::PointingHandCursor);
    m_link->setFlat(true);
    m_link->setFont(pixelFont(12, QFont::Medium));
    // The label names the service that hosts the source page.
    m_link->setText(QStringLiteral("</>  ") + m_sourceUrl.host());
    m_link->setToolTip(m_sourceUrl.toDisplayString());
    m_link->setStyleSheet(QStringLiteral("QPushButton { padding: 7px 14px; border: none; border-radius: 14px;"
                                         " background: rgba(%1, %2, %3, 20); color: %4; }")
                              .arg(label.red())
                              .arg(label.green())
                              .arg(label.blue())
                              .arg(label.name()));
    m_link->setVisible(!m_sourceUrl.isEmpty());
    connect(m_link, &QPushButton::clicked, this, [this] {
        if (!m_sourceUrl.isEmpty())
            QDesktopServices::openUrl(m_sourceUrl);
    });
    column->addWidget(m_link, 0, Qt::AlignHCenter);

    m_creditsTitle = makeLabel(configuration.creditsTitle, pixelFont(11, QFont::Medium), credit, this);
    m_creditsTitle->setObjectName(QStringLiteral("creditsTitle"));
    m_credits = makeLabel(configuration.credits.join(u'\n'), pixelFont(11), credit, this);
    m_credits->setObjectName(QStringLiteral("creditsList"));
    m_creditsTitle->setVisible(!configuration.creditsTitle.isEmpty());
    m_credits->setVisible(!configuration.credits.isEmpty());
    // The view is not on screen yet, so isVisible() would be false for both labels;
    // isVisibleTo(this) tells whether they will show once the view does. Either one is enough to
    // need the divider.
    const bool hasCredits = m_creditsTitle->isVisibleTo(this) || m_credits->isVisibleTo(this);

    auto *divider = new QFrame(this);
    divider->setFixedHeight(1);
    // A plain child widget does not paint its Window colour unless told to; this fill is the line
    // itself.
    divider->setAutoFillBackground(true);
    QPalette dividerPalette = divider->palette();
    dividerPalette.setColor(QPalette::Window, withAlpha(label, 0.15f));
    divider->setPalette(dividerPalette);
    divider->setVisible(hasCredits);
    auto *dividerRow = new QHBoxLayout;
    dividerRow->setContentsMargins(20, 0, 20, 0);
    dividerRow->addWidget(divider);
    column->addLayout(dividerRow);

    auto *credits = new QVBoxLayout;
    credits->setSpacing(4);
    credits->addWidget(m_creditsTitle);
    credits->addWidget(m_credits);
    column->addLayout(credits);

    m_ok = new QPushButton(tr("OK"), this);
    m_ok->setObjectName(QStringLiteral("aboutOkButton"));
    m_ok->setDefault(true);
    m_ok->setAutoDefault(true);
    m_ok->setFont(pixelFont(12));
    connect(m_ok, &QPushButton::clicked, this, &AboutView::dismissRequested);
    auto *okRow = new QVBoxLayout;
    okRow->setContentsMargins(0, 4, 0, 0);
    okRow->addWidget(m_ok, 0, Qt::AlignHCenter);
    column->addLayout(okRow);
}

QDialog *AboutView::makeSheet(QWidget *parent, const AboutConfiguration &configuration)
{
    // Returned unshown, for the caller to open. Closing only hides it, so the caller also deletes
    // it, or its parent does when it goes.
    auto *sheet = new QDialog(parent);
    sheet->setModal(true);
    sheet->setWindowTitle(QStringLiteral("Pelquin"));
    auto *layout = new QVBoxLayout(sheet);
    layout->setContentsMargins(0, 0, 0, 0);
    // Ties the dialog to its content's size hint, so the user cannot resize it.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    auto *view = new AboutView(configuration, sheet);
    layout->addWidget(view);
    // accept() ends in finished(), the signal on which AboutSheetHost deletes the sheet; closing
    // with Escape gets there through reject().
    connect(view, &AboutView::dismissRequested, sheet, &QDialog::accept);
    return sheet;
}

void AboutView::paintEvent(QPaintEvent *)
{
    // A light translucent backing in place of the platform's thin material.
    QPainter painter(this);
    painter.fillRect(rect(), withAlpha(palette().color(QPalette::Window), 0.92f));
}
