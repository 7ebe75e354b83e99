#pragma once

#include <QString>

// A script of exactly `length` characters as long scripts are written: short
// lines ("слово слово"), each a paragraph of its own, so a view lays out the
// lines it shows and never one paragraph of millions of characters.
inline QString longScript(qsizetype length)
{
    static const QString line = QStringLiteral("слово слово\n");
    QString text = line.repeated(length / line.size() + 1);
    text.truncate(length);
    return text;
}

// The same script of exactly `characters` characters as the script's limit
// counts them (line ends do not count).
inline QString longScriptCounting(qsizetype characters)
{
    static const QString line = QStringLiteral("слово слово\n");
    const qsizetype perLine = line.size() - 1;
    return line.repeated(characters / perLine) + line.left(characters % perLine);
}
