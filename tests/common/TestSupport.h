#pragma once

#include <QString>

namespace pelquin::test {

// Folder of Debian's pocketsphinx-testdata LibriVox clips.
QString librivoxDir();

// Text of a file under tests/fixtures.
QByteArray fixture(const QString &relativePath);

} // namespace pelquin::test
