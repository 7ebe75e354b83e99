#pragma once

#include <QString>

#include <string>

namespace pelquin::test {

// How long a test waits for a condition before it calls it failed: a minute,
// which a laptop busy with builds still meets. Waits end as soon as their
// condition holds, so the time is only spent on a failure.
inline constexpr int deadlineMs = 60000;

// Folder of Debian's pocketsphinx-testdata LibriVox clips.
QString librivoxDir();

// Text of a file under tests/fixtures.
QByteArray fixture(const QString &relativePath);

// A file's whole content; empty when it cannot be read.
QByteArray readFile(const QString &path);
// Writes the bytes as the whole file; false when that failed.
[[nodiscard]] bool writeFile(const QString &path, const QByteArray &bytes);

// Where a test keeps a screenshot for people to look at: <build>/screens/<name>,
// its folder made. Never the system's temporary folder.
QString screenshotPath(const QString &name);

// A test-case text for gtest names and messages: one line, ASCII only.
std::string printable(const QString &text);

} // namespace pelquin::test
