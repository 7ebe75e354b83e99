// The account's practice history answer ({"activity": [...]}) and its start
// times: whatever is taken over is a run the statistics file holds and
// loads again as the same, owned by the signed-in user, synced, with a
// duration of 0 to 86400 s and a word count of 0 to 2^53.
#include "FuzzSupport.h"
#include "account/PelquinActivity.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input = fuzz::bytes(data, size);

    // The input as a start time on its own.
    if (const auto date = PelquinActivity::parseInternetDate(QString::fromUtf8(input))) {
        fuzz::check(date->isValid() && date->timeSpec() == Qt::UTC, "a start time read is not a UTC time");
        fuzz::check(date->time().msec() == 0, "a start time read keeps a fraction of a second");
        fuzz::check(PelquinActivity::parseInternetDate(date->toString(Qt::ISODate)) == date,
                    "a start time read does not read again as written");
    }

    const QString owner = QStringLiteral("user-1");
    const auto runs = PelquinActivity::decodeHistory(input, owner);
    if (!runs)
        return 0;
    for (const PelquinSession &run : *runs) {
        fuzz::check(run.ownerID == owner && run.synced, "a run taken over is not the user's synced run");
        fuzz::check(run.durationSeconds >= 0 && run.durationSeconds <= PelquinActivity::maximumSeconds,
                    "a duration out of range was taken over");
        fuzz::check(run.wordCount >= 0 && run.wordCount <= (qint64(1) << 53), "a word count out of range was taken over");
        fuzz::check(PelquinActivity::encodeUpload(run).has_value(), "a run taken over cannot be uploaded");
    }
    const auto stored = PelquinActivity::decode(PelquinActivity::encode(*runs));
    fuzz::check(stored.has_value(), "the runs taken over make a file that does not load");
    fuzz::check(*stored == *runs, "the runs taken over load as other runs");
    fuzz::check(PelquinActivity::decodeHistory(input, owner) == runs, "reading the answer is not stable");
    return 0;
}
