/*
 * Drives a real MainWindow over a test service to check the recent documents menu and the help
 * item for the upstream project. The first test opens files through the service's document
 * controller, reads the menu after it has been told it is about to show, then triggers entries and
 * looks at the service for the effect. The second passes an environment value through
 * configuredUpstreamProjectURL into a fresh window for each case and looks the action up by object
 * name.
 */
#include "app/AppLifecycle.h"
#include "app/MainWindow.h"
#include "common/ServiceHarness.h"
#include "common/TestSupport.h"
#include "service/DocumentController.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QMenuBar>
#include <QTest>

namespace {

struct WindowHarness
{
    explicit WindowHarness(const QString &upstream = {}) : lifecycle(*h.service), window(*h.service, lifecycle, upstream)
    {
        h.service->documents().setDesktopRecentFile({});
    }
    // Declaration order matters: members are built top to bottom and lifecycle and window are
    // constructed from the ones above them. Destruction runs in reverse, so the window goes before
    // the service it works on.
    ServiceHarness h;
    AppLifecycle lifecycle;
    MainWindow window;
};

QMenu *recentMenu(MainWindow &window)
{
    return window.findChild<QMenu *>(QStringLiteral("recentDocumentsMenu"));
}

// The menu as it is when it opens.
QList<QAction *> shownActions(QMenu *menu)
{
    // Emitting the signal by hand lets the entries be rebuilt without putting the menu on screen.
    // Action pointers from an earlier call may be stale afterwards, so callers take the list
    // again.
    emit menu->aboutToShow();
    return menu->actions();
}

void writeDocument(const QString &path, const QByteArray &pages)
{
    QFile file(path);
    // A failed ASSERT returns from this helper only; the calling test carries on and fails at its
    // next check.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(pages);
}

} // namespace

// "Файл → Открыть недавние": the documents opened, newest first, by name with
// the folder as a tooltip; one that is gone is disabled; choosing one opens
// it; "Очистить список" empties the menu.
TEST(MainWindowMenus, RecentDocumentsOpenFromTheFileMenu)
{
    WindowHarness w;
    QMenu *menu = recentMenu(w.window);
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->title(), QStringLiteral("Открыть недавние"));
    QList<QAction *> actions = shownActions(menu);
    ASSERT_EQ(actions.size(), 3); // "none", separator, clear
    EXPECT_FALSE(actions[0]->isEnabled());
    EXPECT_FALSE(actions[2]->isEnabled());

    const QStringList names{QStringLiteral("Доклад.quorbell"), QStringLiteral("Q&A.quorbell"),
                            QStringLiteral("Удалённый.quorbell")};
    for (const QString &name : names) {
        // Each file holds a JSON array with one page whose text is the file's own name, so pages()
        // later tells which document is open. The name is not escaped, so it must not contain
        // quotes or backslashes.
        writeDocument(w.h.path(name), "[\"" + name.toUtf8() + "\"]");
        ASSERT_TRUE(w.h.service->documents().openFileAtURL(QUrl::fromLocalFile(w.h.path(name))));
    }
    // The last file opened is the one removed, so the disabled entry is expected at the top of the
    // list.
    ASSERT_TRUE(QFile::remove(w.h.path(names[2])));

    actions = shownActions(menu);
    ASSERT_EQ(actions.size(), 5);
    const QString folder = QDir(w.h.dir.path()).absolutePath();
    // Opened in the order 0, 1, 2, the names are listed as 2, 1, 0. A single & in action text
    // marks a shortcut letter, so "Q&A" has to appear as "Q&&A" to be drawn literally.
    const struct {
        QString text;
        bool enabled;
    } expected[] = {{QStringLiteral("Удалённый.quorbell"), false},
                    {QStringLiteral("Q&&A.quorbell"), true},
                    {QStringLiteral("Доклад.quorbell"), true}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(actions[i]->text(), expected[i].text);
        EXPECT_EQ(actions[i]->isEnabled(), expected[i].enabled);
        EXPECT_TRUE(actions[i]->toolTip().startsWith(folder)) << actions[i]->toolTip().toStdString();
    }
    EXPECT_TRUE(actions[3]->isSeparator());
    EXPECT_EQ(actions[4]->text(), QStringLiteral("Очистить список"));
    EXPECT_TRUE(actions[4]->isEnabled());

    // What a person sees: the menu, opened offscreen.
    w.window.show();
    menu->popup(QPoint(0, 0));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
    EXPECT_TRUE(menu->grab().save(pelquin::test::screenshotPath(QStringLiteral("app/recent-documents-menu.png"))));
    menu->hide();

    actions = menu->actions(); // made again as it opened
    ASSERT_EQ(actions.size(), 5);
    // Index 2 is names[0], the oldest entry. Opening it should load its page and move it to the
    // front of the recent list.
    actions[2]->trigger();
    EXPECT_EQ(w.h.service->pages(), QStringList{names[0]});
    EXPECT_EQ(w.h.service->documents().recentDocuments().value(0), QDir::cleanPath(w.h.path(names[0])));

    // Index 4 is the clear item only while three documents are listed, so this also relies on
    // reopening names[0] moving its entry instead of adding a second one.
    shownActions(menu)[4]->trigger();
    EXPECT_TRUE(w.h.service->documents().recentDocuments().isEmpty());
    actions = shownActions(menu);
    ASSERT_EQ(actions.size(), 3);
    EXPECT_EQ(actions[0]->text(), QStringLiteral("Нет недавних документов"));
}

// The help item is built with an address by default; the environment may
// replace it or (empty) hide it; only an https page is offered.
TEST(MainWindowMenus, TheHelpItemOpensTheUpstreamProject)
{
    const struct {
        const char *environment; // nullptr: unset
        const char *shown;       // nullptr: no item; "" the build's address
    } cases[] = {
        {nullptr, ""},
        {"https://example.org/quorbell", "https://example.org/quorbell"},
        {"", nullptr},
        {"http://example.org/quorbell", nullptr},
        {"file:///etc/passwd", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.environment ? c.environment : "(unset)");
        if (c.environment)
            qputenv("PELQUIN_UPSTREAM_PROJECT_URL", c.environment);
        else
            qunsetenv("PELQUIN_UPSTREAM_PROJECT_URL");
        const QString configured = MainWindow::configuredUpstreamProjectURL();
        // The value has been read into configured by now; unsetting it here keeps one case from
        // leaking into the next or into later tests.
        qunsetenv("PELQUIN_UPSTREAM_PROJECT_URL");
        WindowHarness w(configured);
        QAction *item = w.window.findChild<QAction *>(QStringLiteral("upstreamProjectAction"));
        if (!c.shown) {
            EXPECT_EQ(item, nullptr);
            continue;
        }
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->text(), QStringLiteral("Исходный проект Quorbell"));
        const QUrl url = item->data().toUrl();
        EXPECT_EQ(url.scheme(), QStringLiteral("https"));
        // The build's own address has no fixed text to compare with, so that case checks for a
        // host on top of the https scheme.
        if (*c.shown) {
            EXPECT_EQ(url, QUrl(QString::fromLatin1(c.shown)));
        } else {
            EXPECT_FALSE(url.host().isEmpty());
        }
        const QList<QAction *> menus = w.window.menuBar()->actions();
        EXPECT_EQ(menus.last()->text(), QStringLiteral("Справка"));
    }
}
