// WAV files (the stand-in for the microphone and the recordings the tests
// play). An opened file has a usable format, reads exactly the frames it
// announces, and every sample is a finite number.
#include "FuzzSupport.h"
#include "platform/WavReader.h"

#include <cmath>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString path = fuzz::writeInput(fuzz::bytes(data, size), QStringLiteral("input.wav"));
    pelquin::WavReader reader;
    if (!reader.open(path).ok())
        return 0;
    const pelquin::AudioFormat format = reader.format();
    fuzz::check(format.isValid(), "an opened file without a format");
    fuzz::check(reader.frameCount() >= 0 && reader.frameCount() * format.channelCount <= qint64(size),
                "more frames than the file holds");
    std::vector<float> samples;
    qint64 frames = 0;
    while (!reader.atEnd()) {
        if (!reader.read(997, samples).ok())
            return 0;
        fuzz::check(!samples.empty(), "a read before the end gave nothing");
        fuzz::check(samples.size() % size_t(format.channelCount) == 0, "a read ended inside a frame");
        for (const float v : samples)
            fuzz::check(std::isfinite(v), "a sample is not a finite number");
        frames += qint64(samples.size()) / format.channelCount;
    }
    fuzz::check(frames == reader.frameCount() && reader.framesRead() == frames, "the frames read are not the frames announced");
    return 0;
}
