// Debian's LibriVox test recordings: samples, transcripts and word recall.
#pragma once

#include "common/TestSupport.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace testaudio {

// 16-bit PCM mono WAV to float samples; empty on any problem.
inline std::vector<float> loadWav(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray all = f.readAll();
    if (all.size() < 12 || !all.startsWith("RIFF") || all.mid(8, 4) != "WAVE")
        return {};
    qsizetype pos = 12;
    while (pos + 8 <= all.size()) {
        const QByteArray id = all.mid(pos, 4);
        uint32_t len = 0;
        std::memcpy(&len, all.constData() + pos + 4, 4);
        pos += 8;
        if (id == "data") {
            const qsizetype n = std::min<qsizetype>(len, all.size() - pos) / 2;
            std::vector<float> out(static_cast<size_t>(n));
            for (qsizetype i = 0; i < n; ++i) {
                int16_t s;
                std::memcpy(&s, all.constData() + pos + 2 * i, 2);
                out[static_cast<size_t>(i)] = static_cast<float>(s) / 32768.0f;
            }
            return out;
        }
        pos += len + (len & 1);
    }
    return {};
}

struct Clip {
    QString path;
    QStringList words;   // reference transcript
};

// The LibriVox clips with their transcripts, in file order.
inline std::vector<Clip> librivoxClips(const QString &dir)
{
    std::vector<Clip> clips;
    QFile f(dir + QStringLiteral("/transcription"));
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
        return clips;
    for (const QByteArray &line : f.readAll().split('\n')) {
        const QString l = QString::fromUtf8(line).trimmed();
        const qsizetype open = l.lastIndexOf(QLatin1Char('('));
        if (l.isEmpty() || open < 0)
            continue;
        const QString id = l.mid(open + 1).chopped(1);
        QString text = l.left(open);
        text.remove(QStringLiteral("<s>")).remove(QStringLiteral("</s>"));
        clips.push_back({dir + QLatin1Char('/') + id + QStringLiteral(".wav"),
                         text.split(QLatin1Char(' '), Qt::SkipEmptyParts)});
    }
    return clips;
}

// Share of reference words found in order in the hypothesis (longest
// common subsequence of words over the reference length).
inline double wordRecall(const QStringList &reference, const QString &hypothesis)
{
    QString h = hypothesis.toLower();
    h.replace(QLatin1Char('.'), QLatin1Char(' '));
    const QStringList hyp = h.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (reference.isEmpty())
        return hyp.isEmpty() ? 1.0 : 0.0;
    std::vector<std::vector<int>> lcs(reference.size() + 1, std::vector<int>(hyp.size() + 1, 0));
    for (qsizetype i = 1; i <= reference.size(); ++i)
        for (qsizetype j = 1; j <= hyp.size(); ++j)
            lcs[i][j] = reference[i - 1] == hyp[j - 1] ? lcs[i - 1][j - 1] + 1 : std::max(lcs[i - 1][j], lcs[i][j - 1]);
    return double(lcs[reference.size()][hyp.size()]) / double(reference.size());
}


// The clips' transcripts as a script, one capitalised sentence per clip;
// `paths` receives the clips' files in the same order.
inline QStringList librivoxSentences(QStringList *paths)
{
    QStringList sentences;
    for (const Clip &clip : librivoxClips(pelquin::test::librivoxDir())) {
        QString sentence = clip.words.join(QLatin1Char(' '));
        if (sentence.isEmpty())
            continue;
        sentence[0] = sentence[0].toUpper();
        sentences << sentence + QLatin1Char('.');
        paths->append(clip.path);
    }
    return sentences;
}

} // namespace testaudio
