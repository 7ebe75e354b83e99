// GLib's own reader of the desktop's bookmark files stands for the file
// managers and open dialogs that read what we write.
#include <glib.h>

#include "common/ServiceHarness.h"

#include "service/DesktopRecentFiles.h"
#include "service/DocumentController.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <memory>

namespace {

// A file that can't be opened gives the same empty array as an empty file, so a comparison of two
// results means something only where the file is known to exist.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The ASSERT macros need a function that returns void, and a failure leaves only this helper: the
// calling test goes on. The bytes are complete on disk once the QFile is destroyed at the end, so
// callers can hand the path straight to another reader.
void writeAll(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// The result is percent-encoded and so pure ASCII: a space becomes %20 and Cyrillic letters become
// UTF-8 escapes. That is why the tests can turn it into a QString with fromLatin1 without loss,
// and why it matches the addresses GLib uses as bookmark keys.
QByteArray uriOf(const QString &path)
{
    return QUrl::fromLocalFile(path).toEncoded();
}

// A bookmark file as GLib reads it.
struct GlibBookmarks
{
    // Loading happens once, here, so the object shows the file as it was at this moment and a
    // later change needs a new object. GLib sets the error only on failure, and its message is
    // copied before the error is freed.
    explicit GlibBookmarks(const QString &path) : file(g_bookmark_file_new(), &g_bookmark_file_free)
    {
        GError *error = nullptr;
        loaded = g_bookmark_file_load_from_file(file.get(), path.toLocal8Bit().constData(), &error);
        if (error) {
            problem = QString::fromUtf8(error->message);
            g_error_free(error);
        }
    }
    QStringList uris() const
    {
        gsize count = 0;
        // GLib hands over a newly allocated array of strings, which g_strfreev releases together
        // with its elements once they are copied.
        gchar **list = g_bookmark_file_get_uris(file.get(), &count);
        QStringList result;
        for (gsize i = 0; i < count; ++i)
            result << QString::fromUtf8(list[i]);
        g_strfreev(list);
        return result;
    }
    QString mimeType(const QByteArray &uri) const
    {
        // For an address that isn't in the file GLib returns null, which becomes a null QString
        // here; g_free accepts null as well.
        gchar *type = g_bookmark_file_get_mime_type(file.get(), uri.constData(), nullptr);
        const QString result = QString::fromUtf8(type);
        g_free(type);
        return result;
    }
    struct App
    {
        bool present = false;
        QString exec;
        unsigned count = 0;
    };
    // Looks up one program's registration within one bookmark. When the bookmark or the program is
    // missing, the locals keep their starting values and the caller gets present false, an empty
    // exec and a count of 0. GLib fills in a %u in the stored command with the bookmark's address,
    // so exec is the expanded command and not the raw attribute.
    App application(const QByteArray &uri, const char *name) const
    {
        gchar *exec = nullptr;
        guint count = 0;
        App app;
        app.present =
            g_bookmark_file_get_application_info(file.get(), uri.constData(), name, &exec, &count, nullptr, nullptr);
        app.exec = QString::fromUtf8(exec);
        app.count = count;
        g_free(exec);
        return app;
    }
    QStringList groups(const QByteArray &uri) const
    {
        gchar **list = g_bookmark_file_get_groups(file.get(), uri.constData(), nullptr, nullptr);
        QStringList result;
        // The list is null for an unknown address, so the pointer is tested before it is followed;
        // otherwise it ends with a null element, which makes a length unnecessary.
        for (gchar **g = list; g && *g; ++g)
            result << QString::fromUtf8(*g);
        g_strfreev(list);
        return result;
    }
    // Seconds since the epoch, or -1 when GLib knows no such bookmark. The GDateTime still belongs
    // to the bookmark file, so it must not be unreferenced here; the same holds in modified().
    qint64 added(const QByteArray &uri) const
    {
        GDateTime *time = g_bookmark_file_get_added_date_time(file.get(), uri.constData(), nullptr);
        const qint64 seconds = time ? g_date_time_to_unix(time) : -1;
        return seconds;
    }
    qint64 modified(const QByteArray &uri) const
    {
        GDateTime *time = g_bookmark_file_get_modified_date_time(file.get(), uri.constData(), nullptr);
        return time ? g_date_time_to_unix(time) : -1;
    }

    std::unique_ptr<GBookmarkFile, void (*)(GBookmarkFile *)> file;
    bool loaded = false;
    QString problem;
};

// The program path holds both a space and an apostrophe on purpose, so that a command built from
// it is right only if it is quoted for the shell. The name "Pelquin" is the one the tests later
// look up with application().
DesktopRecentFiles::Entry entryFor(const QString &path, const QDateTime &time)
{
    return {path, QStringLiteral("application/x-quorbell"), QStringLiteral("Pelquin"),
            QStringLiteral("/opt/Pel quin's/pelquin"), time};
}

// Another program's bookmarks, written by GLib itself.
QByteArray othersFile(const QString &dir)
{
    // The two bookmarks cover different things that have to survive a rewrite: one has a group,
    // the other a name with Cyrillic letters and a space.
    std::unique_ptr<GBookmarkFile, void (*)(GBookmarkFile *)> file(g_bookmark_file_new(), &g_bookmark_file_free);
    const QByteArray notes = uriOf(dir + QStringLiteral("/notes.txt"));
    const QByteArray photo = uriOf(dir + QStringLiteral("/фото 1.png"));
    g_bookmark_file_set_mime_type(file.get(), notes.constData(), "text/plain");
    g_bookmark_file_add_application(file.get(), notes.constData(), "gedit", "gedit %u");
    g_bookmark_file_add_group(file.get(), notes.constData(), "Work");
    g_bookmark_file_set_mime_type(file.get(), photo.constData(), "image/png");
    g_bookmark_file_add_application(file.get(), photo.constData(), "eog", "eog %u");
    gsize length = 0;
    gchar *data = g_bookmark_file_to_data(file.get(), &length, nullptr);
    // The copy takes the length GLib reports and is made before the buffer is freed.
    const QByteArray bytes(data, qsizetype(length));
    g_free(data);
    return bytes;
}

} // namespace

// A document added to a missing list, to another program's list and again:
// GLib reads every program's bookmarks, ours once, with its MIME type, our
// exec line (the program quoted, the document's address after it) and a
// count of uses, the first "added" kept.
TEST(DesktopRecentFiles, AddsAndRefreshesOurBookmarkKeepingEveryOtherEntry)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The name tests two kinds of escaping at once: the letters and spaces are percent-encoded in
    // the address, while the ampersand stays as it is there and must be escaped again in the XML.
    const QString doc = dir.filePath(QStringLiteral("Речь & план.quorbell"));
    const QByteArray uri = uriOf(doc);
    const QDateTime first = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
    const QDateTime later = first.addSecs(3600);

    // The first round uses a path whose two parent folders don't exist, so add() has to create
    // them; the second starts from a list that GLib wrote.
    for (const bool othersFirst : {false, true}) {
        SCOPED_TRACE(othersFirst);
        const QString xbel = dir.filePath(othersFirst ? QStringLiteral("with-others/recently-used.xbel")
                                                      : QStringLiteral("new/data/recently-used.xbel"));
        if (othersFirst) {
            ASSERT_TRUE(QDir().mkpath(QFileInfo(xbel).absolutePath()));
            writeAll(xbel, othersFile(dir.path()));
        }
        ASSERT_EQ(DesktopRecentFiles::add(xbel, entryFor(doc, first)), std::nullopt);
        // The same document an hour later: "added" must stay at 1700000000 while "modified" moves
        // to 1700003600, and the count goes from 1 to 2.
        ASSERT_EQ(DesktopRecentFiles::add(xbel, entryFor(doc, later)), std::nullopt);

        const GlibBookmarks read(xbel);
        ASSERT_TRUE(read.loaded) << read.problem.toStdString();
        EXPECT_EQ(read.uris().count(QString::fromLatin1(uri)), 1);
        // Three are the two foreign bookmarks plus ours; a second entry for our document would
        // make it four.
        EXPECT_EQ(read.uris().size(), othersFirst ? 3 : 1);
        EXPECT_EQ(read.mimeType(uri), QStringLiteral("application/x-quorbell"));
        const GlibBookmarks::App app = read.application(uri, "Pelquin");
        ASSERT_TRUE(app.present);
        EXPECT_EQ(app.count, 2u);
        // Inside single quotes the shell has no escape, so the apostrophe is written by closing
        // the quotes, adding an escaped apostrophe and opening them again. The doubled backslash
        // belongs to the C++ literal; the command itself holds one.
        EXPECT_EQ(app.exec, QStringLiteral("'/opt/Pel quin'\\''s/pelquin' ") + QString::fromLatin1(uri));
        EXPECT_EQ(read.added(uri), first.toSecsSinceEpoch());
        EXPECT_EQ(read.modified(uri), later.toSecsSinceEpoch());
        if (othersFirst) {
            const QByteArray notes = uriOf(dir.filePath(QStringLiteral("notes.txt")));
            EXPECT_EQ(read.mimeType(notes), QStringLiteral("text/plain"));
            EXPECT_TRUE(read.application(notes, "gedit").present);
            EXPECT_EQ(read.groups(notes), QStringList{QStringLiteral("Work")});
            EXPECT_EQ(read.mimeType(uriOf(dir.filePath(QStringLiteral("фото 1.png")))), QStringLiteral("image/png"));
        }
    }
}

// Our document already listed by another program (a file manager): our
// application joins its entry and the other one stays.
TEST(DesktopRecentFiles, JoinsAnotherProgramsBookmarkOfTheSameDocument)
{
    QTemporaryDir dir;
    const QString doc = dir.filePath(QStringLiteral("Talk.quorbell"));
    const QByteArray uri = uriOf(doc);
    const QString xbel = dir.filePath(QStringLiteral("recently-used.xbel"));
    {
        std::unique_ptr<GBookmarkFile, void (*)(GBookmarkFile *)> file(g_bookmark_file_new(), &g_bookmark_file_free);
        g_bookmark_file_set_mime_type(file.get(), uri.constData(), "application/x-quorbell");
        g_bookmark_file_add_application(file.get(), uri.constData(), "org.gnome.Nautilus", "nautilus %u");
        ASSERT_TRUE(g_bookmark_file_to_file(file.get(), xbel.toLocal8Bit().constData(), nullptr));
    }
    ASSERT_EQ(DesktopRecentFiles::add(xbel, entryFor(doc, QDateTime::currentDateTimeUtc())), std::nullopt);
    const GlibBookmarks read(xbel);
    ASSERT_TRUE(read.loaded) << read.problem.toStdString();
    // Comparing the whole list also proves that no second bookmark was made for the same address.
    EXPECT_EQ(read.uris(), QStringList{QString::fromLatin1(uri)});
    EXPECT_TRUE(read.application(uri, "org.gnome.Nautilus").present);
    // Uses are counted per program, so the one registered for the file manager doesn't add to
    // ours.
    EXPECT_EQ(read.application(uri, "Pelquin").count, 1u);
}

// A list that is damaged, of another kind or not a file is never written
// over: its bytes stay as they were and the reason is told. An empty file
// holds nothing to keep and becomes a list.
TEST(DesktopRecentFiles, ADamagedOrForeignListIsLeftAsItIs)
{
    QTemporaryDir dir;
    const QString doc = dir.filePath(QStringLiteral("Talk.quorbell"));
    const QByteArray valid = othersFile(dir.path());
    // The cases break at different points: malformed XML, a well-formed document with the wrong
    // root, input that ends before its root closes, and a second root after a complete first one,
    // which a reader stopping at the first closing tag would miss. The binary case gives its
    // length of 10 explicitly because it begins with a zero byte; measured as a C string it would
    // be empty, and an empty file is accepted.
    const struct {
        const char *name;
        QByteArray bytes;
    } cases[] = {
        {"cut short", valid.left(valid.size() / 2)},
        {"not xml", QByteArray("\x00\x01\x02 binary", 10)},
        {"another document", "<?xml version=\"1.0\"?><html><body>recent</body></html>"},
        {"an unclosed root", "<xbel version=\"1.0\"><bookmark href=\"file:///a\">"},
        {"two roots", "<xbel version=\"1.0\"/><xbel version=\"1.0\"/>"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString xbel = dir.filePath(QString::fromLatin1(c.name) + QStringLiteral(".xbel"));
        writeAll(xbel, c.bytes);
        const std::optional<QString> problem = DesktopRecentFiles::add(xbel, entryFor(doc, QDateTime::currentDateTimeUtc()));
        EXPECT_TRUE(problem.has_value());
        // The reported problem alone isn't enough: the bytes must be identical, so even a
        // tidied-up rewrite of the damaged list would fail.
        EXPECT_EQ(readAll(xbel), c.bytes);
    }
    const QString folder = dir.filePath(QStringLiteral("folder.xbel"));
    ASSERT_TRUE(QDir().mkpath(folder));
    EXPECT_TRUE(DesktopRecentFiles::add(folder, entryFor(doc, QDateTime::currentDateTimeUtc())).has_value());
    EXPECT_TRUE(QFileInfo(folder).isDir());

    const QString empty = dir.filePath(QStringLiteral("empty.xbel"));
    writeAll(empty, {});
    EXPECT_EQ(DesktopRecentFiles::add(empty, entryFor(doc, QDateTime::currentDateTimeUtc())), std::nullopt);
    EXPECT_EQ(GlibBookmarks(empty).uris(), QStringList{QString::fromLatin1(uriOf(doc))});
}

// Opening and saving documents lists them, newest first, ten at most, each
// once, in the menu's list and in the desktop's; an imported presentation
// is in neither; clearing empties the menu's list.
TEST(RecentDocuments, OpenedAndSavedDocumentsAreListedButNotImports)
{
    ServiceHarness h;
    DocumentController &documents = h.service->documents();
    const QString xbel = h.path(QStringLiteral("data/recently-used.xbel"));
    // Set before the first save, so that every entry goes to the test's own file.
    documents.setDesktopRecentFile(xbel);
    QStringList saved;
    for (int i = 0; i < 12; ++i) {
        const QString file = h.path(QStringLiteral("Doc %1.quorbell").arg(i));
        h.service->setPages({QStringLiteral("Page %1").arg(i)});
        h.dialogs->saveAnswers.push_back(file);
        ASSERT_TRUE(documents.saveFileAs());
        // Prepending keeps the newest first: after the loop saved[0] is Doc 11 and saved[11] is
        // Doc 0. The paths are cleaned because they are compared as plain strings with what the
        // controller returns.
        saved.prepend(QDir::cleanPath(file));
    }
    EXPECT_EQ(documents.recentDocuments(), saved.mid(0, 10));
    // Opening one again brings it to the front without a second entry.
    ASSERT_TRUE(documents.openFileAtURL(QUrl::fromLocalFile(saved[4])));
    QStringList expected = saved.mid(0, 10);
    // Index 4 is Doc 7, so the expected order becomes 7, 11, 10, 9, 8, 6, 5, 4, 3, 2. Docs 1 and 0
    // have already fallen off the end.
    expected.move(4, 0);
    EXPECT_EQ(documents.recentDocuments(), expected);
    // The menu's list is current at once, but the desktop file may be read only after this wait.
    documents.waitForDesktopList();
    EXPECT_EQ(GlibBookmarks(xbel).uris().size(), 12); // the desktop keeps its own length
    // One use comes from saving Doc 7 and one from opening it again.
    EXPECT_EQ(GlibBookmarks(xbel).application(uriOf(saved[4]), "Pelquin").count, 2u);

    const QByteArray desktopBefore = readAll(xbel);
    documents.applyImportedNotes({QStringLiteral("Note")}, QUrl::fromLocalFile(h.path(QStringLiteral("Deck.pptx"))));
    // Shows that the import did take effect; otherwise the unchanged lists below would prove
    // nothing.
    EXPECT_EQ(h.service->pages(), QStringList{QStringLiteral("Note")});
    EXPECT_EQ(documents.recentDocuments(), expected);
    // Waiting here too lets a wrongly started write finish, so that the comparison would catch it.
    documents.waitForDesktopList();
    EXPECT_EQ(readAll(xbel), desktopBefore);

    documents.clearRecentDocuments();
    EXPECT_TRUE(documents.recentDocuments().isEmpty());
}

// The stored list is outside text: only absolute paths, each once, ten at most.
TEST(RecentDocuments, TheStoredListIsCheckedWhenRead)
{
    ServiceHarness h;
    // The limit has to be applied after the filtering. Of these 24 entries /a.quorbell and /doc0
    // to /doc8 make up the ten; cutting the raw list to ten first would leave only seven valid
    // paths.
    QStringList stored{QStringLiteral("relative.quorbell"), QStringLiteral("/a.quorbell"), QStringLiteral("/a.quorbell"),
                       QString()};
    for (int i = 0; i < 20; ++i)
        stored << QStringLiteral("/doc%1.quorbell").arg(i);
    h.store.setStringList(QString::fromLatin1(DocumentController::recentDocumentsKey), stored);
    const QStringList recent = h.service->documents().recentDocuments();
    ASSERT_EQ(recent.size(), 10);
    EXPECT_EQ(recent.first(), QStringLiteral("/a.quorbell"));
    EXPECT_EQ(recent.last(), QStringLiteral("/doc8.quorbell"));
}

// A recent document asks about unsaved changes first; one that is gone is
// dropped with one alert and nothing else changes, so it cannot be tried
// again and again.
TEST(RecentDocuments, OpeningAsksFirstAndAGoneDocumentIsDropped)
{
    ServiceHarness h;
    DocumentController &documents = h.service->documents();
    documents.setDesktopRecentFile({});
    const QString kept = h.path(QStringLiteral("Kept.quorbell"));
    const QString gone = h.path(QStringLiteral("Gone.quorbell"));
    // A document's content is a JSON array with one string for each page, which is why opening
    // this file later gives the single page "Kept text".
    writeAll(kept, "[\"Kept text\"]");
    writeAll(gone, "[\"Gone text\"]");
    // Both are opened while they exist, so both are in the list before one is deleted.
    ASSERT_TRUE(documents.openFileAtURL(QUrl::fromLocalFile(gone)));
    ASSERT_TRUE(documents.openFileAtURL(QUrl::fromLocalFile(kept)));
    ASSERT_TRUE(QFile::remove(gone));
    h.service->setPages({QStringLiteral("Typed")});

    EXPECT_FALSE(documents.openRecentDocument(gone));
    ASSERT_EQ(h.dialogs->alerts.size(), 1u);
    EXPECT_TRUE(h.dialogs->alerts[0].informativeText.contains(QStringLiteral("Gone.quorbell")));
    // The missing file is noticed before the question about unsaved changes, so the user isn't
    // asked to give up work for a document that can't be opened.
    EXPECT_EQ(h.dialogs->unsavedQuestions, 0);
    EXPECT_EQ(documents.recentDocuments(), QStringList{QDir::cleanPath(kept)});
    EXPECT_EQ(h.service->pages(), QStringList{QStringLiteral("Typed")});

    EXPECT_FALSE(documents.openRecentDocument(kept)); // Cancel
    EXPECT_EQ(h.dialogs->unsavedQuestions, 1);
    EXPECT_EQ(h.service->pages(), QStringList{QStringLiteral("Typed")});
    // The answer is queued before the call that asks for it. The earlier attempt had none and
    // counted as Cancel, which left the typed page in place.
    h.dialogs->unsavedAnswers.push_back(DocumentDialogs::UnsavedChoice::discard);
    EXPECT_TRUE(documents.openRecentDocument(kept));
    EXPECT_EQ(h.service->pages(), QStringList{QStringLiteral("Kept text")});
}

// By default the list is the desktop's: recently-used.xbel in XDG_DATA_HOME.
TEST(RecentDocuments, TheDesktopListIsInTheUsersDataFolder)
{
    QTemporaryDir data;
    const QByteArray before = qgetenv("XDG_DATA_HOME");
    // Changed before the harness is built, so that the service finds the temporary folder whenever
    // it looks up the variable. No desktop file is set in this test, which leaves the default path
    // in use.
    qputenv("XDG_DATA_HOME", data.path().toUtf8());
    ServiceHarness h;
    const QString file = h.path(QStringLiteral("Talk.quorbell"));
    h.dialogs->saveAnswers.push_back(file);
    h.service->setPages({QStringLiteral("Text")});
    ASSERT_TRUE(h.service->saveFile());
    qputenv("XDG_DATA_HOME", before);
    // The save may still be writing the desktop list, so the file is read only after this.
    h.service->documents().waitForDesktopList();
    const GlibBookmarks read(data.filePath(QStringLiteral("recently-used.xbel")));
    ASSERT_TRUE(read.loaded) << read.problem.toStdString();
    // No program is given here either: the command is expected to start the running executable,
    // quoted for the shell and followed by the document's address.
    EXPECT_EQ(read.application(uriOf(file), "Pelquin").exec,
              DesktopRecentFiles::shellQuoted(QCoreApplication::applicationFilePath()) + QLatin1Char(' ')
                  + QString::fromLatin1(uriOf(file)));
}
