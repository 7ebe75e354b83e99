#pragma once

// Pieces the prompter benchmarks share.

#include "overlay/KeepAwake.h"

#include <QString>
#include <QStringList>

#include <memory>

namespace bench {

// The display stays as it is: nothing is inhibited during a run.
class NoKeepAwake : public KeepAwakeProvider
{
public:
    std::unique_ptr<KeepAwakeActivity> begin(const QString &) override { return nullptr; }
};

// A page of the given number of words with cues and punctuation mixed in;
// paragraphEvery > 0 starts a new paragraph after that many words.
inline QString pageText(int words, int paragraphEvery = 0)
{
    static const QStringList vocabulary{"the", "prompter", "keeps", "reading", "while", "speaker", "talks",
                                        "[pause]", "slowly,", "and", "every", "word", "counts."};
    QStringList list;
    for (int i = 0; i < words; ++i) {
        list << vocabulary[(i * 7 + i / 13) % vocabulary.size()];
        if (paragraphEvery > 0 && i % paragraphEvery == paragraphEvery - 1)
            list << QStringLiteral("\n\n");
    }
    return list.join(QLatin1Char(' '));
}

} // namespace bench
