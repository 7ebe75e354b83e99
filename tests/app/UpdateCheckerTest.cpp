/*
 * Runs an UpdateChecker against a small HTTP server on loopback and checks what it tells the user
 * and which page it opens. check() does one full round: it starts a ReleaseServer with a canned
 * reply, points a checker at it, waits for checkFinished and returns what the presenter and the
 * server recorded. The remaining cases call the version comparison and the configuration check
 * directly, or aim the checker at a closed port. The application version is process-wide state
 * that the tests share, so a test that sets it must clear it again.
 */
#include "app/UpdateChecker.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include "common/TestSupport.h"

namespace {

// Stands in for the dialogs and the browser: each message is kept as text with a prefix for its
// kind, so one list shows both what was reported and in which order.
class RecordingPresenter : public UpdateChecker::Presenter
{
public:
    QStringList shown;
    QList<QUrl> opened;
    // The user's answer to the update question; true accepts, which lets a test see whether a page
    // is then opened.
    bool download = true;
    void showError(const QString &text) override { shown << QStringLiteral("error: ") + text; }
    bool showUpdateAvailable(const QString &latest, const QString &current) override
    {
        shown << QStringLiteral("available: %1 over %2").arg(latest, current);
        return download;
    }
    void showUpToDate(const QString &current) override { shown << QStringLiteral("up to date: ") + current; }
    void openURL(const QUrl &url) override { opened << url; }
};

// Answers every request on loopback with one fixed HTTP response.
class ReleaseServer : public QTcpServer
{
public:
    explicit ReleaseServer(QByteArray body, int status = 200) : m_body(std::move(body)), m_status(status)
    {
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    // A request may arrive in several pieces, so they are gathered and the reply
                    // waits for the blank line that ends the headers.
                    m_request += socket->readAll();
                    if (!m_request.contains("\r\n\r\n"))
                        return;
                    socket->write("HTTP/1.1 " + QByteArray::number(m_status) + " X\r\nContent-Type: application/json\r\n"
                                  "Connection: close\r\nContent-Length: " + QByteArray::number(m_body.size())
                                  + "\r\n\r\n" + m_body);
                    // Closes only after the pending bytes are written, so the reply is not cut
                    // short.
                    socket->disconnectFromHost();
                });
            }
        });
        // Port 0 lets the system pick a free port, which origin() then reports.
        listen(QHostAddress::LocalHost, 0);
    }
    QString origin() const { return QStringLiteral("http://127.0.0.1:%1").arg(serverPort()); }
    QByteArray request() const { return m_request; }

private:
    QByteArray m_body;
    int m_status;
    QByteArray m_request;
};

struct CheckResult
{
    QStringList shown;
    QList<QUrl> opened;
    QByteArray request;
};

CheckResult check(const QByteArray &body, bool silent, int status = 200)
{
    ReleaseServer server(body, status);
    auto presenter = std::make_shared<RecordingPresenter>();
    UpdateChecker checker({server.origin(), QStringLiteral("owner"), QStringLiteral("app")}, presenter);
    // Connected before the check starts, so that the signal cannot be missed.
    QSignalSpy finished(&checker, &UpdateChecker::checkFinished);
    checker.checkForUpdates(silent);
    EXPECT_TRUE(finished.wait(pelquin::test::deadlineMs));
    return {presenter->shown, presenter->opened, server.request()};
}

TEST(UpdateChecker, VersionComparison)
{
    // Parts compare as numbers, so 1.10 is above 1.9, and missing parts count as zero, so 1.2
    // equals 1.2.0. A part that is no number is dropped, not read as zero: 1.x.3 beats 1.2 as 1.3
    // would, while 1.0.3 would not.
    const std::tuple<const char *, const char *, bool> cases[] = {
        {"1.10", "1.9", true}, {"1.2", "1.2.0", false}, {"2", "1.9.9", true}, {"1.2.1", "1.2", true},
        {"1.2", "1.2.1", false}, {"", "", false}, {"1.x.3", "1.2", true}, {"1.beta", "1", false},
    };
    for (const auto &[a, b, newer] : cases)
        EXPECT_EQ(UpdateChecker::isVersion(QString::fromLatin1(a), QString::fromLatin1(b)), newer) << a << " " << b;
}

TEST(UpdateChecker, RepliesFromTheService)
{
    QCoreApplication::setApplicationVersion(QStringLiteral("1.9"));
    const QByteArray newer = R"({"tag_name":"v1.10","html_url":"https://example.invalid/release"})";
    const QByteArray same = R"({"tag_name":"1.9","html_url":"https://example.invalid/release"})";
    const QByteArray noPage = R"({"tag_name":"v2.0"})";
    const QByteArray plainPage = R"({"tag_name":"v2.0","html_url":"http://example.invalid/release"})";

    // A silent check still announces a newer version; below, silence hides only the up-to-date and
    // error messages. The tag's leading v is gone from the version shown.
    CheckResult r = check(newer, true);
    EXPECT_EQ(r.shown, QStringList{QStringLiteral("available: 1.10 over 1.9")});
    EXPECT_EQ(r.opened, QList<QUrl>{QUrl(QStringLiteral("https://example.invalid/release"))});
    EXPECT_TRUE(r.request.startsWith("GET /repos/owner/app/releases/latest HTTP/1.1"));
    EXPECT_TRUE(r.request.contains("Accept: application/json"));

    EXPECT_TRUE(check(same, true).shown.isEmpty());
    EXPECT_EQ(check(same, false).shown, QStringList{QStringLiteral("up to date: 1.9")});
    EXPECT_EQ(check(noPage, false).shown,
              QStringList{QStringLiteral("error: Could not parse the release information.")});
    EXPECT_TRUE(check(noPage, true).shown.isEmpty());
    EXPECT_EQ(check("not json", false, 404).shown,
              QStringList{QStringLiteral("error: Could not parse the release information.")});
    // Only an https page is opened.
    r = check(plainPage, false);
    EXPECT_EQ(r.shown.size(), 1);
    EXPECT_TRUE(r.opened.isEmpty());
    // TransportErrorAndConfiguration expects 0.0.0, which needs an empty version here.
    QCoreApplication::setApplicationVersion(QString());
}

TEST(UpdateChecker, TransportErrorAndConfiguration)
{
    // Listening briefly yields a port that was just free; once the server is destroyed, a
    // connection to it should be refused.
    quint16 port = 0;
    {
        QTcpServer closed;
        ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
        port = closed.serverPort();
    }
    auto presenter = std::make_shared<RecordingPresenter>();
    UpdateChecker checker({QStringLiteral("http://127.0.0.1:%1").arg(port), QStringLiteral("o"), QStringLiteral("r")},
                          presenter);
    QSignalSpy finished(&checker, &UpdateChecker::checkFinished);
    checker.checkForUpdates(false);
    ASSERT_TRUE(finished.wait(pelquin::test::deadlineMs));
    ASSERT_EQ(presenter->shown.size(), 1);
    EXPECT_TRUE(presenter->shown[0].startsWith(QStringLiteral("error: Could not check for updates.\n")));

    // Plain http is refused for this remote host, although the loopback origins above work with
    // it; a slash in the owner or an empty repository also leaves the URL empty.
    const std::pair<UpdateChecker::Configuration, bool> configurations[] = {
        {{}, false},
        {{QStringLiteral("https://api.example.invalid"), QStringLiteral("o"), QStringLiteral("r")}, true},
        {{QStringLiteral("http://api.example.invalid"), QStringLiteral("o"), QStringLiteral("r")}, false},
        {{QStringLiteral("https://api.example.invalid"), QStringLiteral("o/x"), QStringLiteral("r")}, false},
        {{QStringLiteral("https://api.example.invalid"), QStringLiteral("o"), QString()}, false},
    };
    for (const auto &[configuration, valid] : configurations)
        EXPECT_EQ(UpdateChecker(configuration, presenter).latestReleaseURL().isEmpty(), !valid)
            << configuration.apiOrigin.toStdString();
    EXPECT_EQ(UpdateChecker::currentVersion(), QStringLiteral("0.0.0"));
}

} // namespace
