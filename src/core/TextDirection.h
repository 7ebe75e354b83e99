#pragma once

#include <QString>
#include <QStringView>

enum class TextBaseDirection { leftToRight, rightToLeft, natural };

// Base direction of a text from its first letter outside bracketed cues:
// Hebrew, Arabic and the other right-to-left scripts give rightToLeft, any
// other letter leftToRight; a text without such a letter is natural. Digits,
// punctuation and symbols never decide.
TextBaseDirection textBaseDirection(QStringView text);
