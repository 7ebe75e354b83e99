// The connection settings over a service on its own settings, with real
// servers on loopback ports: the port field, the address with its copy and
// QR code, the sections shown for each switch and mode, the screen list, a
// restart and a port another program holds. Three offscreen screens are
// configured before the application starts.

#include "settings/SettingsView.h"

#include "common/FixedScreens.h"
#include "common/OffscreenScreens.h"
#include "common/ServiceHarness.h"
#include "core/NotchSettings.h"
#include "overlay/ScreenGeometry.h"
#include "remote/BrowserServer.h"
#include "remote/DirectorServer.h"
#include "remote/ScreenProvider.h"
#include "service/PrompterSession.h"

#include "style/PelquinSegmentedControl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QRandomGenerator>
#include <QScreen>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>

namespace {

// Set before the test main creates the application.
const bool screensConfigured = configureOffscreenScreens(threeOffscreenScreens);

// Two neighbouring ports kept for a server of the test: listened on until
// release(), so no other test or program takes them meanwhile. They are
// picked outside the range the system hands out for bind(0) and outgoing
// connections, where nothing else running lands by chance; a pair another
// program holds is passed over.
class PortPair
{
public:
    // Tries up to 500 random pairs and stops at the first that can be held. If none can, `port()`
    // stays 0, which callers must check. `avoid` is the first port of another pair to keep clear
    // of; 0 means there is none.
    explicit PortPair(quint16 avoid = 0)
    {
        // The usual lower bound on Linux, kept when the file cannot be read.
        int low = 32768;
        QFile range(QStringLiteral("/proc/sys/net/ipv4/ip_local_port_range"));
        if (range.open(QIODevice::ReadOnly)) {
            // The file holds two numbers with a tab between them; `simplified` turns it into a
            // single blank to split at.
            const QList<QByteArray> bounds = range.readAll().simplified().split(' ');
            // Text that is no number gives 0, which the clamp raises to 4096, so the range drawn
            // from below is never empty.
            if (!bounds.isEmpty())
                low = std::clamp(bounds.first().toInt(), 4096, 65534);
        }
        for (int attempt = 0; attempt < 500 && !m_port; ++attempt) {
            // The upper bound is exclusive, so the second port stays below the system's range too:
            // with 32768 the candidate is at most 32765 and its neighbour 32766.
            const auto candidate = quint16(QRandomGenerator::global()->bounded(2048, low - 2));
            // Pairs overlap when their first ports are 0 or 1 apart. Passing over 2 as well leaves
            // at least one port between them: beside 5000 and 5001 the next pair may start at
            // 5003.
            if (avoid && qAbs(int(candidate) - int(avoid)) <= 2)
                continue;
            auto first = std::make_unique<QTcpServer>();
            auto second = std::make_unique<QTcpServer>();
            // When only the first port can be had, leaving the round destroys its server and frees
            // the port again.
            if (!first->listen(QHostAddress::Any, candidate) || !second->listen(QHostAddress::Any, candidate + 1))
                continue;
            m_port = candidate;
            // Moving the servers into the member keeps them listening after the loop.
            m_held = {std::move(first), std::move(second)};
        }
    }

    quint16 port() const { return m_port; }
    // Just before the server listens there.
    void release() { m_held = {}; }

private:
    quint16 m_port = 0;
    // Destroying the servers closes their ports; after `release()` both pointers are null, and a
    // second call does nothing.
    std::pair<std::unique_ptr<QTcpServer>, std::unique_ptr<QTcpServer>> m_held;
};

// The HTTP answer of a GET for `/` on the loopback port; the servers run on
// this thread, so the event loop runs while waiting.
QByteArray fetchPage(quint16 port)
{
    // An empty answer means that nothing serves the port, since a refused connection also ends
    // unconnected but without a byte. Some tests rely on this to show that a port is closed.
    QTcpSocket socket;
    QByteArray answer;
    QObject::connect(&socket, &QTcpSocket::connected, &socket, [&socket, port] {
        // `Connection: close` asks the server to hang up after its answer, which is what ends the
        // wait below.
        socket.write("GET / HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port)
                     + "\r\nConnection: close\r\n\r\n");
    });
    QObject::connect(&socket, &QTcpSocket::readyRead, &socket, [&] { answer += socket.readAll(); });
    socket.connectToHost(QHostAddress::LocalHost, port);
    QTest::qWaitFor([&] { return socket.state() == QAbstractSocket::UnconnectedState; }, 10000);
    // Adds what is still buffered when the connection closes.
    return answer + socket.readAll();
}

// Fixture with a real service, a held pair of ports for each server, and a screen list and local
// address that tests can replace. Screens are to be set before `make()`, while the address is
// asked for through a callback and may change while a view is open.
class Connections : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Without the three screens configured before the application started, the checks on the
        // screen list would mean nothing.
        ASSERT_TRUE(screensConfigured);
        const QList<QScreen *> all = QGuiApplication::screens();
        ASSERT_EQ(all.size(), 3);
        screens.list = all;
        screens.main = all[0];
        browserPorts.emplace();
        // The browser pair must exist first, because the director pair is chosen clear of it.
        directorPorts.emplace(browserPorts->port());
        browserPort = browserPorts->port();
        directorPort = directorPorts->port();
        // 0 means that no free pair was found.
        ASSERT_NE(browserPort, 0);
        ASSERT_NE(directorPort, 0);
        // Stored before the switches are connected, so no server can start on a default port.
        h.settings->setBrowserServerPort(browserPort);
        h.settings->setDirectorServerPort(directorPort);
        // As the application wires them: a switch starts or stops its server
        // (on the ports kept for it until then).
        QuorbellService *service = h.service.get();
        QObject::connect(h.settings.get(), &NotchSettings::browserServerEnabledAssigned, service,
                         [this, service](bool) {
                             // The held listeners must go first, or the server would find its own
                             // port taken. Later switches release nothing more. The flag of the
                             // signal is not needed, as the service is only told to update.
                             browserPorts->release();
                             service->updateBrowserServer();
                         });
        QObject::connect(h.settings.get(), &NotchSettings::directorModeEnabledAssigned, service, [this, service](bool) {
            directorPorts->release();
            service->updateDirectorServer();
        });
    }

    // Builds and shows the view of one tab. It must be shown because `find()` returns visible
    // widgets only. Whatever the view should display from the start has to be in the settings,
    // `screens` and `ip` before this call.
    std::unique_ptr<SettingsView> make(SettingsTab tab)
    {
        SettingsView::Dependencies deps;
        deps.settings = h.settings.get();
        deps.browserServer = h.service->session().browserServer();
        deps.directorServer = h.service->session().directorServer();
        deps.screens = &screens;
        // Reads the member at each call, so a test can change the address under an open view.
        deps.localIPAddress = [this] { return ip; };
        auto view = std::make_unique<SettingsView>(tab, std::move(deps));
        view->resize(560, 640);
        view->show();
        settle();
        return view;
    }

    // Several rounds, since handling one event may post others. `processEvents` leaves out
    // deletions asked for with `deleteLater`, so they are sent by hand; otherwise widgets replaced
    // in a rebuild could still be found by name.
    static void settle()
    {
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Clicks the middle of the widget and lets the view catch up. The click may rebuild the
    // section, so pointers taken before it may be dangling afterwards and widgets must be looked
    // up again.
    static void click(QWidget *widget)
    {
        // Ends only this helper: the test is marked as failed, but the calling test goes on.
        ASSERT_NE(widget, nullptr);
        QTest::mouseClick(widget, Qt::LeftButton, {}, QPoint(widget->width() / 2, widget->height() / 2));
        settle();
    }

    // Chooses a segment of the segmented control named name.
    static void choose(QWidget *view, const QString &name, int index)
    {
        auto *control = find<PelquinSegmentedControl>(view, name);
        ASSERT_NE(control, nullptr) << name.toStdString();
        // The segment is hit by its own rectangle, in the control's coordinates, because the
        // middle of the control would press the same segment every time. `index` counts from 0.
        QTest::mouseClick(control, Qt::LeftButton, {}, control->segmentRect(index).center());
        settle();
    }

    // Gives null for a hidden widget as for a missing one, so a check against null covers both
    // ways of not showing a part. Only the first child of that name and type is looked at.
    template <typename T = QWidget>
    static T *find(QWidget *view, const QString &name)
    {
        T *found = view->findChild<T *>(name);
        return found && found->isVisible() ? found : nullptr;
    }

    // Writes a picture of the view to the build folder for people to look at. Nothing is compared
    // with it, and a failed save does not fail the test.
    static void save(QWidget *view, const QString &name)
    {
        const QString folder = QDir(QStringLiteral(PELQUIN_BINARY_DIR)).filePath(QStringLiteral("settings-screens"));
        QDir().mkpath(folder);
        view->grab().save(QDir(folder).filePath(name + QStringLiteral(".png")));
    }

    ServiceHarness h;
    FixedScreens screens;
    // Empty stands for a machine without a local address.
    std::optional<QString> ip = QStringLiteral("192.168.1.20");
    // Optional because the pairs are made in `SetUp`, the second one from the port of the first.
    std::optional<PortPair> browserPorts;
    std::optional<PortPair> directorPorts;
    quint16 browserPort = 0;
    quint16 directorPort = 0;
};

TEST(PortText, EachTypedTextWritesOnlyAPortOfTheRange)
{
    // Accepted ports run from 1024 to 65534. The last one is left out because the WebSocket takes
    // the port after the chosen one, and 65535 has none after it. A single plus and leading zeros
    // pass, so `08080` gives 8080; blanks, a minus and a second plus do not.
    const QList<std::pair<QString, std::optional<quint16>>> cases{
        {QString(), std::nullopt},          {QStringLiteral("8"), std::nullopt},
        {QStringLiteral("808"), std::nullopt}, {QStringLiteral("8080"), 8080},
        {QStringLiteral("1023"), std::nullopt}, {QStringLiteral("1024"), 1024},
        {QStringLiteral("65534"), 65534},    {QStringLiteral("65535"), std::nullopt},
        {QStringLiteral("70000"), std::nullopt}, {QStringLiteral("99999999999"), std::nullopt},
        {QStringLiteral("abc"), std::nullopt}, {QStringLiteral(" 8080"), std::nullopt},
        {QStringLiteral("8080 "), std::nullopt}, {QStringLiteral("-8080"), std::nullopt},
        {QStringLiteral("+"), std::nullopt},  {QStringLiteral("+8080"), 8080},
        {QStringLiteral("08080"), 8080},      {QStringLiteral("++8080"), std::nullopt},
        {QStringLiteral("８０８０"), std::nullopt}, // full-width digits are not ASCII
    };
    for (const auto &[text, expected] : cases)
        EXPECT_EQ(SettingsView::portFromText(text), expected) << text.toStdString();
}

TEST_F(Connections, BrowserSectionShowsItsPartsOnlyWhileSwitchedOnAndTheAdvancedPartWhenOpened)
{
    auto view = make(SettingsTab::browser);
    EXPECT_NE(find(view.get(), QStringLiteral("browserSwitch")), nullptr);
    EXPECT_EQ(find(view.get(), QStringLiteral("browserAddress")), nullptr);
    EXPECT_EQ(find(view.get(), QStringLiteral("browserAdvanced")), nullptr);
    save(view.get(), QStringLiteral("browser-off"));

    // The click travels through the setting and the signal connected in `SetUp` to the service, so
    // this covers the whole way from the switch to a running server.
    click(find(view.get(), QStringLiteral("browserSwitch")));
    EXPECT_TRUE(h.settings->browserServerEnabled());
    EXPECT_TRUE(h.service->session().browserServer()->isRunning());
    ASSERT_NE(find<QTextEdit>(view.get(), QStringLiteral("browserAddress")), nullptr);
    EXPECT_NE(find(view.get(), QStringLiteral("browserQrCode")), nullptr);
    // Switching on alone does not reveal the port field; the advanced part has to be opened as
    // well.
    EXPECT_EQ(find(view.get(), QStringLiteral("browserPort")), nullptr);
    click(find(view.get(), QStringLiteral("browserAdvanced")));
    EXPECT_NE(find(view.get(), QStringLiteral("browserPort")), nullptr);
    EXPECT_NE(find(view.get(), QStringLiteral("browserRestart")), nullptr);
    save(view.get(), QStringLiteral("browser-on"));

    // Looked up afresh, since the first click may have replaced the switch.
    click(find(view.get(), QStringLiteral("browserSwitch")));
    EXPECT_FALSE(h.service->session().browserServer()->isRunning());
    EXPECT_EQ(find(view.get(), QStringLiteral("browserAddress")), nullptr);
}

TEST_F(Connections, TheClickedControlKeepsTheKeyboardWhenTheSectionIsRebuilt)
{
    auto view = make(SettingsTab::browser);
    // A widget has the focus only in an active window, so the checks below need this.
    view->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
    QWidget *before = find(view.get(), QStringLiteral("browserSwitch"));
    click(before);
    ASSERT_TRUE(h.settings->browserServerEnabled());
    // `before` may be gone by now and must not be used; the new switch has to have taken over the
    // focus.
    QWidget *after = find(view.get(), QStringLiteral("browserSwitch"));
    ASSERT_NE(after, nullptr);
    EXPECT_TRUE(after->hasFocus()) << "focus: "
                                   << (QApplication::focusWidget()
                                           ? QApplication::focusWidget()->objectName().toStdString()
                                           : std::string("none"));
    // Ends the browser part with its server stopped before another view is opened.
    h.settings->setBrowserServerEnabled(false);
    settle();

    auto external = make(SettingsTab::external);
    external->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(external.get()));
    choose(external.get(), QStringLiteral("externalMode"), 2);
    EXPECT_EQ(h.settings->externalDisplayMode(), ExternalDisplayMode::mirror);
    EXPECT_TRUE(find(external.get(), QStringLiteral("externalMode"))->hasFocus());
}

TEST_F(Connections, TypingAPortMovesTheAddressAndThePortsLineButNotTheServer)
{
    // Switched on first, so the server is already running on `browserPort` when another port is
    // typed.
    h.settings->setBrowserServerEnabled(true);
    auto view = make(SettingsTab::browser);
    click(find(view.get(), QStringLiteral("browserAdvanced")));
    auto *field = find<QLineEdit>(view.get(), QStringLiteral("browserPort"));
    ASSERT_NE(field, nullptr);
    // The typed port must differ from the one in use, or nothing would be seen to move.
    const quint16 target = browserPort == 8080 ? 8090 : 8080;
    // A port that overlaps the director's pair is not written, so the steps below would have
    // nothing to show.
    ASSERT_FALSE(SettingsView::portsOverlap(target, directorPort));
    field->setFocus();
    field->selectAll();
    // Deleting the selection leaves the field empty; an empty text is no port and writes nothing.
    QTest::keyClick(field, Qt::Key_Backspace);
    const QString digits = QString::number(target);
    for (int i = 0; i < digits.size(); ++i) {
        QTest::keyClick(field, digits.at(i).toLatin1());
        settle();
        // For 8080 the steps are 8, 80 and 808, all below 1024, so the old port stays stored until
        // the fourth key.
        if (i < digits.size() - 1)
            EXPECT_EQ(h.settings->browserServerPort(), browserPort) << "after " << i + 1 << " keys";
    }
    EXPECT_EQ(h.settings->browserServerPort(), target);
    // The same widget must survive its own edits, or the user would lose the field while typing.
    EXPECT_EQ(field, find<QLineEdit>(view.get(), QStringLiteral("browserPort"))) << "the field was rebuilt";
    EXPECT_EQ(find<QTextEdit>(view.get(), QStringLiteral("browserAddress"))->toPlainText(),
              QStringLiteral("http://192.168.1.20:%1").arg(target));
    EXPECT_EQ(find<QLabel>(view.get(), QStringLiteral("browserPorts"))->text(),
              QStringLiteral("Порты: %1 (HTTP) и %2 (WebSocket).").arg(target).arg(target + 1));
    EXPECT_EQ(h.service->session().browserServer()->httpPort(), target); // the port comes from the settings
    // `httpPort()` already gives the new number, so only a real request shows where the server
    // listens.
    EXPECT_FALSE(fetchPage(browserPort).isEmpty()) << "still served on the port it started with";
}

TEST_F(Connections, APortWhosePairMeetsTheOtherOutputsPairIsNotWritten)
{
    h.settings->setDirectorModeEnabled(true);
    auto view = make(SettingsTab::director);
    click(find(view.get(), QStringLiteral("directorAdvanced")));
    auto *field = find<QLineEdit>(view.get(), QStringLiteral("directorPort"));
    ASSERT_NE(field, nullptr);
    // These are the offsets at which two pairs share a port. With the browser on 5000 and 5001, a
    // director on 4999 would also need 5000, and one on 5001 would need that port itself.
    for (const int offset : {-1, 0, 1}) {
        field->clear();
        const int typed = int(browserPort) + offset;
        QTest::keyClicks(field, QString::number(typed));
        // Does not ask for the old port, because a beginning of the typed number can be a valid
        // port and be stored on the way: typing 12345 passes through 1234. What must hold is that
        // the overlapping number itself is never written.
        EXPECT_NE(int(h.settings->directorServerPort()), typed) << offset;
        EXPECT_FALSE(SettingsView::portsOverlap(h.settings->directorServerPort(), browserPort)) << offset;
    }
    // 8080 uses 8080 and 8081, so it meets 8081 but not 8082, whichever of the two is given first.
    EXPECT_TRUE(SettingsView::portsOverlap(8080, 8081));
    EXPECT_FALSE(SettingsView::portsOverlap(8080, 8082));
    EXPECT_FALSE(SettingsView::portsOverlap(8082, 8080));
}

TEST_F(Connections, TheCopyButtonPutsTheShownAddressWithItsTokenOnTheClipboard)
{
    // A known other text, so the comparison below can succeed only through the copy button.
    QGuiApplication::clipboard()->setText(QStringLiteral("прежний текст"));
    h.settings->setDirectorModeEnabled(true);
    auto view = make(SettingsTab::director);
    const QString token = h.service->session().directorServer()->authToken();
    ASSERT_EQ(token.size(), 64);
    // The token stands after `#`, a part of the address that browsers keep to themselves and do
    // not send with the request.
    const QString expected = QStringLiteral("http://192.168.1.20:%1/#%2").arg(directorPort).arg(token);
    EXPECT_EQ(find<QTextEdit>(view.get(), QStringLiteral("directorAddress"))->toPlainText(), expected);
    click(find(view.get(), QStringLiteral("directorCopyAddress")));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), expected);
    save(view.get(), QStringLiteral("director-on"));
}

TEST_F(Connections, WithoutALocalAddressTheHostIsLocalhost)
{
    // Cleared before the view is made, so it never sees the fixture's address.
    ip.reset();
    h.settings->setBrowserServerEnabled(true);
    auto view = make(SettingsTab::browser);
    EXPECT_EQ(find<QTextEdit>(view.get(), QStringLiteral("browserAddress"))->toPlainText(),
              QStringLiteral("http://localhost:%1").arg(browserPort));
}

TEST_F(Connections, ARestartOnANewPortServesThereWithANewDirectorToken)
{
    h.settings->setDirectorModeEnabled(true);
    auto view = make(SettingsTab::director);
    DirectorServer *server = h.service->session().directorServer();
    // Copied now, since the restart gives the same server object another token.
    const QString before = server->authToken();
    click(find(view.get(), QStringLiteral("directorAdvanced")));
    // Keeps clear of the browser's pair, as an overlapping port would not be stored.
    PortPair movedPorts(browserPort);
    const quint16 moved = movedPorts.port();
    ASSERT_NE(moved, 0);
    auto *field = find<QLineEdit>(view.get(), QStringLiteral("directorPort"));
    field->clear();
    QTest::keyClicks(field, QString::number(moved));
    // Typing only stores the port; the server moves with the restart below.
    ASSERT_EQ(h.settings->directorServerPort(), moved);
    // Changed under the open view to show that the address is asked for again after a restart.
    ip = QStringLiteral("10.0.0.7");
    // The held listeners have to make way just before the server wants the ports.
    movedPorts.release();
    click(find(view.get(), QStringLiteral("directorRestart")));

    const QString after = server->authToken();
    EXPECT_EQ(after.size(), 64);
    // An address or QR code handed out before the restart carries the old token and no longer
    // matches.
    EXPECT_NE(after, before);
    EXPECT_EQ(find<QTextEdit>(view.get(), QStringLiteral("directorAddress"))->toPlainText(),
              QStringLiteral("http://10.0.0.7:%1/#%2").arg(moved).arg(after));
    const QByteArray page = fetchPage(moved);
    EXPECT_TRUE(page.startsWith("HTTP/1.1 200")) << page.left(80).constData();
    // Together with the page served on the new port this shows that the server moved and does not
    // listen on both.
    EXPECT_TRUE(fetchPage(directorPort).isEmpty()) << "the old port is closed";
}

TEST_F(Connections, APortTakenByAnotherProgramShowsTheStatusInsteadOfTheAddress)
{
    // A server needs both ports of its pair, so each round takes away one of them: first the HTTP
    // port, then the WebSocket port after it.
    for (const bool takeWebSocketPort : {false, true}) {
        PortPair ports(directorPort);
        const quint16 port = ports.port();
        ASSERT_NE(port, 0);
        // Released so that the squatter can take one port while the other stays free.
        ports.release();
        QTcpServer squatter;
        ASSERT_TRUE(squatter.listen(QHostAddress::Any, takeWebSocketPort ? quint16(port + 1) : port));
        // Set before switching on, as the switch starts the server at once.
        h.settings->setBrowserServerPort(port);
        h.settings->setBrowserServerEnabled(true);
        auto view = make(SettingsTab::browser);
        auto *status = find<QLabel>(view.get(), QStringLiteral("browserStatus"));
        ASSERT_NE(status, nullptr) << takeWebSocketPort;
        // The status names the first port of the pair in both rounds, even when the second is the
        // one taken.
        EXPECT_TRUE(status->text().contains(QString::number(port)));
        EXPECT_EQ(find(view.get(), QStringLiteral("browserAddress")), nullptr);
        EXPECT_EQ(find(view.get(), QStringLiteral("browserQrCode")), nullptr);
        if (takeWebSocketPort)
            save(view.get(), QStringLiteral("browser-port-taken"));

        // Freed and restarted: the address comes back.
        squatter.close();
        // The restart button is in the advanced part, which has to be opened first.
        click(find(view.get(), QStringLiteral("browserAdvanced")));
        click(find(view.get(), QStringLiteral("browserRestart")));
        EXPECT_EQ(find(view.get(), QStringLiteral("browserStatus")), nullptr);
        EXPECT_NE(find(view.get(), QStringLiteral("browserAddress")), nullptr);
        // Stops the server, so that switching on in the next round is a fresh start on the new
        // pair.
        h.settings->setBrowserServerEnabled(false);
        settle();
    }
}

TEST_F(Connections, TheGrabbedQrCodeDecodesToTheAddressWithItsToken)
{
    // Reading the code needs an outside decoder; without it the test is skipped, not failed.
    const QString zbarimg = QStandardPaths::findExecutable(QStringLiteral("zbarimg"));
    if (zbarimg.isEmpty())
        GTEST_SKIP() << "zbarimg (zbar-tools) is not installed";
    h.settings->setDirectorModeEnabled(true);
    auto view = make(SettingsTab::director);
    QWidget *code = find(view.get(), QStringLiteral("directorQrCode"));
    ASSERT_NE(code, nullptr);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("code.png"));
    // Brought to a fixed size for the decoder, whatever size the widget has on screen.
    ASSERT_TRUE(code->grab().toImage().scaled(480, 480).save(file));
    QProcess process;
    // `--raw` prints the content without the name of the code type and `-q` leaves out the
    // summary, so after trimming the line end the output is the bare address.
    process.start(zbarimg, {QStringLiteral("--raw"), QStringLiteral("-q"), file});
    ASSERT_TRUE(process.waitForFinished(30000));
    EXPECT_EQ(QString::fromUtf8(process.readAllStandardOutput()).trimmed(), view->directorAddress());
    EXPECT_TRUE(view->directorAddress().contains(h.service->session().directorServer()->authToken()));
}

TEST_F(Connections, ExternalSectionShowsItsItemsForEachMode)
{
    // Set before the view is made, so the first checks see the section as it opens with the
    // display off.
    h.settings->setExternalDisplayMode(ExternalDisplayMode::off);
    auto view = make(SettingsTab::external);
    EXPECT_EQ(find<QLabel>(view.get(), QStringLiteral("externalStatus"))->text(),
              QStringLiteral("Показ на внешнем экране выключен."));
    EXPECT_EQ(find(view.get(), QStringLiteral("displayPicker")), nullptr);
    EXPECT_EQ(find(view.get(), QStringLiteral("mirrorAxis")), nullptr);
    EXPECT_EQ(find<PelquinSegmentedControl>(view.get(), QStringLiteral("externalMode"))->labels(),
              (QStringList{QStringLiteral("Выключено"), QStringLiteral("Обычный показ"), QStringLiteral("Отражение")}));
    EXPECT_EQ(find<PelquinSegmentedControl>(view.get(), QStringLiteral("externalMode"))->current(), 0);

    // The segments follow the labels checked above: 0 is off, 1 the ordinary display, 2 the
    // mirrored one. The screen picker belongs to the last two, the mirror axis only to the last.
    choose(view.get(), QStringLiteral("externalMode"), 1);
    EXPECT_EQ(h.settings->externalDisplayMode(), ExternalDisplayMode::teleprompter);
    EXPECT_EQ(find<QLabel>(view.get(), QStringLiteral("externalStatus"))->text(),
              QStringLiteral("Текст появится на выбранном экране во время выступления."));
    EXPECT_NE(find(view.get(), QStringLiteral("displayPicker")), nullptr);
    EXPECT_EQ(find(view.get(), QStringLiteral("mirrorAxis")), nullptr);
    EXPECT_EQ(find<PelquinSegmentedControl>(view.get(), QStringLiteral("externalMode"))->current(), 1);

    choose(view.get(), QStringLiteral("externalMode"), 2);
    EXPECT_EQ(h.settings->externalDisplayMode(), ExternalDisplayMode::mirror);
    EXPECT_NE(find(view.get(), QStringLiteral("displayPicker")), nullptr);
    // The control for the axis appears only in mirror mode; its last segment stands for both axes.
    choose(view.get(), QStringLiteral("mirrorAxis"), 2);
    EXPECT_EQ(h.settings->mirrorAxis(), MirrorAxis::both);
    EXPECT_EQ(find<PelquinSegmentedControl>(view.get(), QStringLiteral("mirrorAxis"))->current(), 2);
    save(view.get(), QStringLiteral("external-mirror"));
}

TEST_F(Connections, TheScreenListLeavesOutTheMainScreenAndStoresTheFirstWhenNoneIs)
{
    h.settings->setExternalDisplayMode(ExternalDisplayMode::teleprompter);
    // 0 means that no screen is stored yet.
    h.settings->setExternalScreenID(0);
    // With the second screen as main, leaving out the first entry of the list instead of the main
    // screen would show up here.
    screens.main = screens.list[1];
    auto view = make(SettingsTab::external);
    const quint32 a = ScreenGeometry::displayID(screens.list[0]);
    const quint32 b = ScreenGeometry::displayID(screens.list[1]);
    const quint32 c = ScreenGeometry::displayID(screens.list[2]);
    // Making the view is enough to store the first screen that is not the main one; nothing has
    // been clicked yet.
    EXPECT_EQ(h.settings->externalScreenID(), a);
    auto *first = find<QAbstractButton>(view.get(), QStringLiteral("screen_%1").arg(a));
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->isChecked());
    EXPECT_TRUE(first->text().contains(QStringLiteral("1440×900")));
    EXPECT_EQ(find(view.get(), QStringLiteral("screen_%1").arg(b)), nullptr);
    click(find(view.get(), QStringLiteral("screen_%1").arg(c)));
    EXPECT_EQ(h.settings->externalScreenID(), c);
    // The marks are read from buttons looked up again after the click, and exactly the clicked
    // screen must carry one.
    EXPECT_TRUE(find<QAbstractButton>(view.get(), QStringLiteral("screen_%1").arg(c))->isChecked());
    EXPECT_FALSE(find<QAbstractButton>(view.get(), QStringLiteral("screen_%1").arg(a))->isChecked());

    // A stored screen that is gone stays stored; refreshing does not change it.
    h.settings->setExternalScreenID(12345);
    settle();
    click(find(view.get(), QStringLiteral("refreshScreens")));
    EXPECT_EQ(h.settings->externalScreenID(), 12345u);
}

TEST_F(Connections, OnlyTheMainScreenGivesTheNoticeAndStoresNothing)
{
    h.settings->setExternalDisplayMode(ExternalDisplayMode::teleprompter);
    h.settings->setExternalScreenID(0);
    // The screen left is the one `SetUp` made the main screen, so there is none to offer.
    screens.list = {screens.list[0]};
    auto view = make(SettingsTab::external);
    EXPECT_NE(find(view.get(), QStringLiteral("noScreensNotice")), nullptr);
    // Still 0: the main screen is not stored as a makeshift, so a screen connected later can still
    // be chosen.
    EXPECT_EQ(h.settings->externalScreenID(), 0u);
    save(view.get(), QStringLiteral("external-no-screens"));
}

} // namespace
