#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

class QNetworkAccessManager;

// Asks a source-hosting service for the latest published release, compares
// it with the running version and tells the user. Nothing calls it unless a
// configuration names the service and the repository (empty by default).
// Main thread.
class UpdateChecker : public QObject
{
    Q_OBJECT
public:
    struct Configuration
    {
        QString apiOrigin; // https only (plain http is accepted for a loopback host)
        QString repoOwner;
        QString repoName;
        QString acceptType = QStringLiteral("application/json");
    };

    // The user-facing side: alerts and the browser.
    class Presenter
    {
    public:
        virtual ~Presenter() = default;
        virtual void showError(const QString &text) = 0;
        // True when the user chose "Download".
        virtual bool showUpdateAvailable(const QString &latestVersion, const QString &currentVersion) = 0;
        virtual void showUpToDate(const QString &currentVersion) = 0;
        virtual void openURL(const QUrl &url) = 0;
    };

    static constexpr int timeoutMs = 10000;

    // What the release list says of the latest release.
    struct Release
    {
        QString version; // the tag without a leading "v"
        // The release page; empty unless it is an https address.
        QUrl page;
    };

    static UpdateChecker &shared();

    UpdateChecker(Configuration configuration, std::shared_ptr<Presenter> presenter,
                  QNetworkAccessManager *network = nullptr, QObject *parent = nullptr);
    ~UpdateChecker() override;

    // One check; returns at once. Silent: only a newer release is reported.
    void checkForUpdates(bool silent = false);

    // The release-list address, or an empty URL when the configuration is
    // incomplete or the origin is not https.
    QUrl latestReleaseURL() const;
    // "CFBundleShortVersionString" here: the application's version, else "0.0.0".
    static QString currentVersion();
    // Dot-separated numbers, non-numeric parts dropped, missing ones 0.
    static bool isVersion(const QString &a, const QString &newerThan);
    // Reads an answer of the release list: a JSON object with the string
    // members tag_name and html_url. Nothing when it is not one.
    static std::optional<Release> readRelease(const QByteArray &body);

signals:
    // A check ended (after any alert); for observers such as tests.
    void checkFinished();

private:
    Configuration m_configuration;
    std::shared_ptr<Presenter> m_presenter;
    QNetworkAccessManager *m_network;
};

// QMessageBox alerts and the desktop's browser.
class WidgetUpdatePresenter : public UpdateChecker::Presenter
{
public:
    void showError(const QString &text) override;
    bool showUpdateAvailable(const QString &latestVersion, const QString &currentVersion) override;
    void showUpToDate(const QString &currentVersion) override;
    void openURL(const QUrl &url) override;
};
