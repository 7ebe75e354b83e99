/*
 * Asks a release server for the latest version, compares it with the running one and lets a
 * presenter tell the user. checkForUpdates() builds the address from the configuration, sends the
 * request and returns at once; the reply handler later runs readRelease() and isVersion(), and
 * ends with checkFinished. A silent check speaks up only for a newer version, not for errors or an
 * up-to-date answer. Dialogs and the opening of pages sit behind Presenter, so the checking itself
 * needs no widgets.
 */
#include "app/UpdateChecker.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPushButton>

#include <algorithm>

namespace {

// Splits at the dots and keeps the numeric parts in order: "1.10.2" gives 1, 10, 2. A part that is
// not a plain number, or that overflows 64 bits, is left out rather than counted as 0.
QList<qulonglong> versionNumbers(const QString &version)
{
    QList<qulonglong> numbers;
    const QStringList parts = version.split(QLatin1Char('.'));
    for (const QString &part : parts) {
        bool ok = false;
        // Whole decimal numbers only: no sign, no blanks, no letters.
        const bool digits = !part.isEmpty() && std::all_of(part.begin(), part.end(), [](QChar c) {
            return c >= QLatin1Char('0') && c <= QLatin1Char('9');
        });
        const qulonglong value = digits ? part.toULongLong(&ok) : 0;
        if (digits && ok)
            numbers << value;
    }
    return numbers;
}

bool isLoopback(const QString &host)
{
    if (host == QLatin1String("localhost"))
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

} // namespace

UpdateChecker &UpdateChecker::shared()
{
    // Created on first use and never deleted, so its destructor does not run at exit.
    static UpdateChecker *instance = new UpdateChecker(Configuration(), std::make_shared<WidgetUpdatePresenter>());
    return *instance;
}

// Without a network manager the checker makes its own as a child; one passed in is not reparented.
UpdateChecker::UpdateChecker(Configuration configuration, std::shared_ptr<Presenter> presenter,
                             QNetworkAccessManager *network, QObject *parent)
    : QObject(parent), m_configuration(std::move(configuration)), m_presenter(std::move(presenter)),
      m_network(network ? network : new QNetworkAccessManager(this))
{
}

UpdateChecker::~UpdateChecker() = default;

QString UpdateChecker::currentVersion()
{
    const QString version = QCoreApplication::applicationVersion();
    return version.isEmpty() ? QStringLiteral("0.0.0") : version;
}

// Compares number by number, the first difference deciding, and treats a missing number as 0. So
// 1.10 is newer than 1.9 because 10 > 9, while 1.2 and 1.2.0 are equal and give false.
bool UpdateChecker::isVersion(const QString &a, const QString &newerThan)
{
    const QList<qulonglong> left = versionNumbers(a);
    const QList<qulonglong> right = versionNumbers(newerThan);
    const qsizetype length = std::max(left.size(), right.size());
    for (qsizetype i = 0; i < length; ++i) {
        const qulonglong l = i < left.size() ? left.at(i) : 0;
        const qulonglong r = i < right.size() ? right.at(i) : 0;
        if (l != r)
            return l > r;
    }
    return false;
}

std::optional<UpdateChecker::Release> UpdateChecker::readRelease(const QByteArray &body)
{
    const QJsonDocument document = QJsonDocument::fromJson(body);
    const QJsonValue tag = document.object().value(QStringLiteral("tag_name"));
    const QJsonValue page = document.object().value(QStringLiteral("html_url"));
    // Text that is not JSON, or a JSON array, gives an empty object above, so the lookups are
    // harmless and the result is nullopt. An error answer without these two fields ends here too.
    if (!document.isObject() || !tag.isString() || !page.isString())
        return std::nullopt;
    Release release;
    release.version = tag.toString();
    // Left in place, the "v" would make the first part of "v1.4.0" no number, and versionNumbers()
    // would return 4, 0 instead of 1, 4, 0.
    if (release.version.startsWith(QLatin1Char('v')))
        release.version.remove(0, 1);
    // Only a secure web page is ever opened.
    const QUrl address(page.toString());
    // Otherwise the page stays empty, which checkForUpdates() tests before opening it; the version
    // still counts.
    if (address.isValid() && address.scheme() == QLatin1String("https") && !address.host().isEmpty())
        release.page = address;
    return release;
}

QUrl UpdateChecker::latestReleaseURL() const
{
    const Configuration &c = m_configuration;
    if (c.apiOrigin.isEmpty() || c.repoOwner.isEmpty() || c.repoName.isEmpty())
        return QUrl();
    // Owner and name are single path segments.
    for (const QString &segment : {c.repoOwner, c.repoName}) {
        // Percent-encoding leaves dots as they are, so "." and ".." would otherwise act as path
        // steps and change the address.
        if (segment.contains(QLatin1Char('/')) || segment == QLatin1String(".") || segment == QLatin1String(".."))
            return QUrl();
    }
    // Encoding keeps a space, "?" or "#" inside its segment: owner "my org" and name "app" give
    // /repos/my%20org/app/releases/latest.
    const QUrl url(c.apiOrigin + QStringLiteral("/repos/") + QString::fromUtf8(QUrl::toPercentEncoding(c.repoOwner))
                   + QLatin1Char('/') + QString::fromUtf8(QUrl::toPercentEncoding(c.repoName))
                   + QStringLiteral("/releases/latest"));
    if (!url.isValid())
        return QUrl();
    // Plain http is accepted only for a server on this machine.
    if (url.scheme() == QLatin1String("https") || (url.scheme() == QLatin1String("http") && isLoopback(url.host())))
        return url;
    return QUrl();
}

void UpdateChecker::checkForUpdates(bool silent)
{
    const QUrl url = latestReleaseURL();
    // With no usable address nothing is sent, and neither a message nor checkFinished follows.
    if (url.isEmpty())
        return;
    QNetworkRequest request(url);
    request.setTransferTimeout(timeoutMs);
    request.setRawHeader("Accept", m_configuration.acceptType.toUtf8());
    QNetworkReply *reply = m_network->get(request);
    QPointer<UpdateChecker> self(this);
    connect(reply, &QNetworkReply::finished, this, [self, reply, silent] {
        // The reply is still emitting finished, so it is released later instead of being deleted
        // here.
        reply->deleteLater();
        if (!self)
            return;
        // An HTTP answer, whatever its status, is read as a release; only a
        // failure to get an answer is a transport error.
        const bool answered = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
        // A 404 sets error() but also carries a status, so its body goes on to readRelease(); a
        // refused connection has no status and stops here.
        if (reply->error() != QNetworkReply::NoError && !answered) {
            if (!silent)
                self->m_presenter->showError(QStringLiteral("Could not check for updates.\n") + reply->errorString());
            emit self->checkFinished();
            return;
        }
        const std::optional<Release> release = readRelease(reply->readAll());
        if (!release) {
            if (!silent)
                self->m_presenter->showError(QStringLiteral("Could not parse the release information."));
            emit self->checkFinished();
            return;
        }
        const QString current = currentVersion();
        if (isVersion(release->version, current)) {
            if (self->m_presenter->showUpdateAvailable(release->version, current) && !release->page.isEmpty())
                self->m_presenter->openURL(release->page);
        } else if (!silent) {
            self->m_presenter->showUpToDate(current);
        }
        emit self->checkFinished();
    });
}

void WidgetUpdatePresenter::showError(const QString &text)
{
    QMessageBox box(QMessageBox::Warning, QString(), QStringLiteral("Update Check Failed"), QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    box.setInformativeText(text);
    box.exec();
}

bool WidgetUpdatePresenter::showUpdateAvailable(const QString &latestVersion, const QString &currentVersion)
{
    QMessageBox box(QMessageBox::Information, QString(), QStringLiteral("Update Available"), QMessageBox::NoButton);
    box.setTextFormat(Qt::PlainText);
    // Both values go into one arg() call, so a "%2" inside the received version is not itself
    // replaced.
    box.setInformativeText(QStringLiteral("Quorbell %1 is available. You are currently running %2.")
                               .arg(latestVersion, currentVersion));
    QPushButton *download = box.addButton(QStringLiteral("Download"), QMessageBox::AcceptRole);
    QPushButton *later = box.addButton(QStringLiteral("Later"), QMessageBox::RejectRole);
    box.setDefaultButton(download);
    // Escape or closing the box counts as Later, so the result is false and no page opens.
    box.setEscapeButton(later);
    box.exec();
    return box.clickedButton() == download;
}

void WidgetUpdatePresenter::showUpToDate(const QString &currentVersion)
{
    QMessageBox box(QMessageBox::Information, QString(), QStringLiteral("You're Up to Date"), QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    box.setInformativeText(QStringLiteral("Quorbell %1 is the latest version.").arg(currentVersion));
    box.exec();
}

void WidgetUpdatePresenter::openURL(const QUrl &url)
{
    QDesktopServices::openUrl(url);
}
