#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

// The desktop's list of recently used files, `recently-used.xbel` in the
// user's data folder: the desktop-bookmark file that file managers and open
// dialogs read. A document is added as one `bookmark` (href, added,
// modified, visited) with its MIME type and this program's
// `bookmark:application` entry (name, exec, modified, count).
//
// The file is rewritten through a temporary file that then replaces it, and
// everything else in it (other programs' bookmarks, their applications,
// groups, comments) is copied as it was. A file that cannot be read, is not
// well-formed XML, is not an `xbel` document or is larger than sizeLimit is
// left exactly as it is. Any thread; no locking between programs (as the
// desktop's own writers).
namespace DesktopRecentFiles {

inline constexpr qint64 sizeLimit = 32 * 1024 * 1024;
inline constexpr const char *bookmarkNamespace = "http://www.freedesktop.org/standards/desktop-bookmarks";
inline constexpr const char *mimeNamespace = "http://www.freedesktop.org/standards/shared-mime-info";

struct Entry
{
    QString path;            // the document, absolute
    QString mimeType;        // e.g. "application/x-quorbell"
    QString applicationName; // e.g. "Pelquin"
    QString command;         // the program, run with the document's address after it
    QDateTime time;          // when it was used, any time zone
};

// $XDG_DATA_HOME/recently-used.xbel (~/.local/share without it).
QString defaultFile();

// The POSIX shell's quoting of `text` in single quotes (as the desktop
// quotes an exec line).
QString shellQuoted(const QString &text);

// Adds or refreshes `entry` in the file at `xbelPath` (made, with its
// folder, when missing). nullopt when written; otherwise why the file was
// left as it is.
std::optional<QString> add(const QString &xbelPath, const Entry &entry);

} // namespace DesktopRecentFiles
