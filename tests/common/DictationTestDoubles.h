#pragma once

// The dictation tests' name for the shared system-recogniser doubles, and the
// tone that stands in for the microphone.

#include "common/SpeechTaskDoubles.h"
#include "platform/AudioInput.h"

#include <QString>
#include <QTemporaryDir>

#include <functional>
#include <memory>

namespace dictationtest {
using namespace speechtest;

// A 30-second tone in a temporary folder that stands in for the
// microphone. The folder holds whatever else a test writes next to it.
class ToneMicrophone
{
public:
    explicit ToneMicrophone(double amplitude = 0.1)
        : m_ok(m_dir.isValid() && writeToneWav(path(), 30.0, amplitude))
    {
    }

    // The folder was made and the tone written.
    bool isValid() const { return m_ok; }
    QString path() const { return filePath(QStringLiteral("tone.wav")); }
    QString filePath(const QString &name) const { return m_dir.filePath(name); }
    // Capture of the tone, at its own pace.
    std::function<std::unique_ptr<pelquin::AudioInput>()> factory() const
    {
        const QString tone = path();
        return [tone] { return std::make_unique<pelquin::AudioInput>(tone, 1.0); };
    }

private:
    QTemporaryDir m_dir;
    bool m_ok;
};

} // namespace dictationtest
