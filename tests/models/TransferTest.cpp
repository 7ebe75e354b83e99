#include "common/ModelTestSupport.h"
#include "models/PartialFileWriter.h"
#include "common/ManualClock.h"

#include <QCryptographicHash>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QTcpServer>

using models_test::readFile;
using models_test::waitUntil;
using models_test::writeFile;

namespace {

// The other sizes are chosen against this one: resuming at 1000 leaves 4000 bytes to fetch, a cut
// at 3000 ends inside the body, and pieces of 500 make ten.
constexpr quint64 kSize = 5000;

// One call of the progress callback, kept in the order of its arguments so that `run` can build it
// from a braced list.
struct Report {
    quint64 received;
    quint64 total;
    double rate;
};

// Holds what the tests share: the expected bytes, the path of the partial file, one network
// manager and the reports of the latest `run`. A test that resumes must write the partial file
// itself before it calls `run`.
class TransferTest : public models_test::HubFixture {
protected:
    void SetUp() override
    {
        // The base set-up goes first, because the lines after it build on the fixture's temporary
        // directory.
        HubFixture::SetUp();
        content = HubStandIn::generated(7, 0, kSize);
        partial = tmp.path() + "/f.bin.partial";
        PartialFileWriter::configureManager(network);
    }

    // Publishes `content` at /f.bin with the given behaviour. It replaces the entry of that path,
    // so a loop can call it again for each case.
    void serve(HubStandIn::Mode mode, int status = 0, quint64 cutAt = 0)
    {
        HubStandIn::File f;
        f.content = content;
        f.mode = mode;
        f.status = status;
        f.cutAt = cutAt;
        // Set for every mode. The long body case still expects exactly `content`, so the writer
        // has to stop at `kSize` and drop what follows.
        f.extraBytes = 3000;
        hub.setFile("/f.bin", f);
    }

    // Turns the asynchronous transfer into a plain call. The writer lives on this stack frame and
    // the callbacks capture locals by reference, so nothing may use the writer after the return;
    // `beforeWait` is the place to act on it while it runs.
    TransferOutcome run(quint64 offset, const QByteArray &path = "/f.bin", TransferTimeouts timeouts = {},
                        std::function<void(PartialFileWriter &)> beforeWait = {})
    {
        // Without this, a second run in the same test would see the reports of the first, and a
        // wait on `reports.back()` could end too early.
        reports.clear();
        PartialFileWriter writer(partial, offset, kSize, [this](quint64 r, quint64 t, double rate) {
            reports.push_back({r, t, rate});
        });
        writer.setTimeouts(timeouts);
        std::optional<TransferOutcome> outcome;
        // Connected before `run` starts the request, so that an outcome signalled at once is not
        // lost.
        QObject::connect(&writer, &PartialFileWriter::finished, [&](const TransferOutcome &o) { outcome = o; });
        // The hub's base address already ends in a slash, so the leading one of the path is
        // dropped: "/f.bin" becomes "f.bin".
        const QUrl url(hub.baseAddress() + QString::fromLatin1(path.mid(1)));
        writer.run(network, PartialFileWriter::makeRequest(url, offset));
        if (beforeWait)
            beforeWait(writer);
        // EXPECT rather than ASSERT, because an ASSERT returns without a value and does not
        // compile in a function that returns one.
        EXPECT_TRUE(waitUntil([&] { return outcome.has_value(); }, 15000));
        // If the wait ran out, callers still get an outcome; its text "no outcome" makes their own
        // checks fail readably.
        return outcome.value_or(TransferOutcome{TransferOutcome::Kind::network, 0, "no outcome", {}});
    }

    QByteArray content;
    QString partial;
    // A member, so it outlives the writers, which are all locals of `run` or of a test body.
    QNetworkAccessManager network;
    std::vector<Report> reports;
};

} // namespace

TEST_F(TransferTest, FromZeroSendsNoRangeAndWritesTheWholeFile)
{
    serve(HubStandIn::Mode::normal);
    const TransferOutcome o = run(0);
    EXPECT_EQ(o.kind, TransferOutcome::Kind::completed) << o.message.toStdString();
    EXPECT_EQ(o.received, kSize);
    EXPECT_EQ(readFile(partial), content);
    ASSERT_EQ(hub.requests().size(), 1);
    // Offset 0 must give a plain request: a range header would ask for a partial answer although
    // nothing is being resumed.
    EXPECT_FALSE(hub.requests()[0].headers.contains("range"));
    EXPECT_EQ(o.sha256, QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex());
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back().received, kSize); // completing always reports
    EXPECT_EQ(reports.back().total, kSize);
}

// Every answer to a resumed request (offset 1000, the partial file holding the
// right first 1000 bytes and 500 stale bytes after them).
TEST_F(TransferTest, ResumeAnswersLeaveExactlyTheRightBytes)
{
    // 1500 bytes on disk with only the first 1000 right. Appending at the end of the file instead
    // of at offset 1000 would keep the '#' bytes and give 5500 bytes.
    const QByteArray stale = content.left(1000) + QByteArray(500, '#');
    // One answer of the hub and its result. Status 0 leaves the status to the mode, and `message`
    // is compared only when the transfer does not complete.
    const struct Case {
        const char *what;
        HubStandIn::Mode mode;
        int status;
        TransferOutcome::Kind kind;
        const char *message;
        std::optional<QByteArray> file; // nullopt: the file is gone
    } cases[] = {
        {"206 at the asked offset", HubStandIn::Mode::normal, 0, TransferOutcome::Kind::completed, "", content},
        {"200 to a resumed request", HubStandIn::Mode::ignoreRange, 0, TransferOutcome::Kind::completed, "", content},
        // A 206 that does not say where it starts is no resume.
        {"206 without Content-Range", HubStandIn::Mode::noContentRange, 0, TransferOutcome::Kind::transport,
         "The server resumed at the wrong offset. Retry the download.", std::nullopt},
        {"206 with bytes */size", HubStandIn::Mode::starContentRange, 0, TransferOutcome::Kind::transport,
         "The server resumed at the wrong offset. Retry the download.", std::nullopt},
        {"206 from byte 0", HubStandIn::Mode::wrongOffset, 0, TransferOutcome::Kind::transport,
         "The server resumed at the wrong offset. Retry the download.", std::nullopt},
        {"401", HubStandIn::Mode::normal, 401, TransferOutcome::Kind::transport,
         "Hugging Face refused access to this model file.", stale},
        {"403", HubStandIn::Mode::normal, 403, TransferOutcome::Kind::transport,
         "Hugging Face refused access to this model file.", stale},
        {"404", HubStandIn::Mode::normal, 404, TransferOutcome::Kind::transport,
         "This model file is no longer on Hugging Face.", stale},
        {"429", HubStandIn::Mode::normal, 429, TransferOutcome::Kind::transport,
         "Hugging Face is rate limiting downloads. Try again in a few minutes.", stale},
        {"416", HubStandIn::Mode::normal, 416, TransferOutcome::Kind::rangeRefused, "Hugging Face returned HTTP 416.", stale},
        {"500", HubStandIn::Mode::normal, 500, TransferOutcome::Kind::transport, "Hugging Face returned HTTP 500.", stale},
        {"body longer than the file", HubStandIn::Mode::longBody, 0, TransferOutcome::Kind::completed, "", content},
        {"body ends early", HubStandIn::Mode::shortBody, 0, TransferOutcome::Kind::completed, "", content.left(3000)},
    };
    // Each round writes the stale file, sets the answer and clears the request log again, so no
    // case depends on the one before it.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(writeFile(partial, stale));
        // The cut is passed to every case and counts from the start of the file, not of the body:
        // the short body expects `content.left(3000)`, which is the 1000 bytes on disk and 2000
        // new ones.
        serve(c.mode, c.status, 3000);
        hub.clearRequests();
        const TransferOutcome o = run(1000);
        EXPECT_EQ(o.kind, c.kind) << o.message.toStdString();
        if (c.kind != TransferOutcome::Kind::completed) {
            EXPECT_EQ(o.message, c.message);
        }
        // The expected files show when the partial is touched: a refusal by status leaves all 1500
        // bytes, stale tail included, while a 206 with a wrong or missing start removes the file.
        if (c.file) {
            EXPECT_EQ(readFile(partial), *c.file);
            if (c.kind == TransferOutcome::Kind::completed) {
                // The count includes the bytes that were there before the resume. For the body
                // that ends early it is 3000 and the kind is still completed, so only this number
                // tells that bytes are lacking.
                EXPECT_EQ(o.received, quint64(c.file->size()));
                // The digest covers the whole file, so the first 1000 bytes, which never crossed
                // the network in a true resume, must be hashed too.
                EXPECT_EQ(o.sha256, QCryptographicHash::hash(*c.file, QCryptographicHash::Sha256).toHex());
            }
        } else {
            EXPECT_FALSE(QFile::exists(partial));
        }
        ASSERT_EQ(hub.requests().size(), 1);
        // The range is open-ended: it names the first byte wanted and leaves the end to the
        // server.
        EXPECT_EQ(hub.requests()[0].headers.value("range"), "bytes=1000-");
    }
}

TEST_F(TransferTest, PartialShorterThanTheOffsetIsNeverPaddedWithZeros)
{
    // Something cut the file after the offset was read: resuming would leave
    // a hole of zeros in the model.
    ASSERT_TRUE(writeFile(partial, content.left(500)));
    // The hub would answer the range correctly; the failure comes only from the disk, where 500
    // bytes are fewer than the offset of 1000.
    serve(HubStandIn::Mode::normal);
    const TransferOutcome o = run(1000);
    EXPECT_EQ(o.kind, TransferOutcome::Kind::transport);
    EXPECT_EQ(o.message, "The partial download changed on disk. Retry the download.");
    // The short file keeps its 500 bytes: it is neither extended to the offset nor deleted.
    EXPECT_EQ(readFile(partial), content.left(500));
}

TEST_F(TransferTest, RateCountsOnlyBytesSinceTheResumePoint)
{
    // A 200 answer to a resumed request starts again at byte 0: until the
    // count passes the old offset nothing new has arrived.
    ASSERT_TRUE(writeFile(partial, content.left(1000)));
    serve(HubStandIn::Mode::ignoreRange);
    const TransferOutcome o = run(1000);
    ASSERT_EQ(o.kind, TransferOutcome::Kind::completed);
    for (const Report &r : reports) {
        // With an old offset of 1000, a report at 1000 has gained nothing and must show 0, while
        // the final one at 5000 has gained 4000 bytes and must show a rate.
        if (r.received <= 1000)
            EXPECT_EQ(r.rate, 0.0);
        else
            EXPECT_GT(r.rate, 0.0);
    }
}

TEST_F(TransferTest, ProgressIsThrottledAndTheLastPieceAlwaysReports)
{
    HubStandIn::File f;
    f.content = content;
    f.mode = HubStandIn::Mode::trickle;
    f.trickleBytes = 500; // ten pieces, 50 ms apart
    f.trickleMs = 50;
    hub.setFile("/f.bin", f);
    const TransferOutcome o = run(0);
    ASSERT_EQ(o.kind, TransferOutcome::Kind::completed);
    ASSERT_FALSE(reports.empty());
    // Ten pieces spread over about half a second leave room for only a few reports. The limit is
    // loose because this test runs on real time.
    EXPECT_LT(reports.size(), 10u); // pieces closer than 0.2 s share a report
    EXPECT_EQ(reports.back().received, kSize);
    // Strictly growing counts also rule out a closing report that repeats the one before it.
    for (size_t i = 1; i < reports.size(); ++i)
        EXPECT_GT(reports[i].received, reports[i - 1].received);
}

TEST_F(TransferTest, BytesThatArriveJustBeforeAStallAreStillReported)
{
    // Three pieces, then nothing: the last two come within one report
    // interval of the first and must be shown once the interval has passed.
    HubStandIn::File f;
    f.content = content;
    f.mode = HubStandIn::Mode::stall;
    // 1500 bytes in pieces of 500 are the three pieces; after them the connection stays open
    // without data.
    f.cutAt = 1500;
    f.pacedStall = true;
    f.trickleBytes = 500;
    f.trickleMs = 20;
    hub.setFile("/f.bin", f);
    // The report interval is measured on this clock. While it stands still the second and third
    // pieces cannot become due, however slow the machine is.
    ManualClock clock;
    std::vector<quint64> received;
    PartialFileWriter writer(partial, 0, kSize, [&](quint64 r, quint64, double) { received.push_back(r); }, nullptr,
                             &clock);
    writer.run(network, PartialFileWriter::makeRequest(QUrl(hub.baseAddress() + "f.bin"), 0));
    // `bodyBytesSent` counts what the hub has written, not what the writer has read, hence the
    // extra wait that follows. The check for an empty list also protects `front` and `back` below,
    // which need an element.
    ASSERT_TRUE(waitUntil([&] { return !received.empty() && hub.bodyBytesSent() >= 1500; }));
    QTest::qWait(200); // the last pieces cross the loopback; the writer's clock stands still
    EXPECT_EQ(received.front(), 500u);
    // Just over the 0.2 s interval. No more data comes, so the report of 1500 has to be triggered
    // by time and not by another piece.
    clock.advance(std::chrono::milliseconds(201));
    EXPECT_TRUE(waitUntil([&] { return received.back() == 1500; }));
    // The stalled body would never finish by itself, so the transfer is ended before the writer
    // goes out of scope.
    writer.cancel();
}

TEST_F(TransferTest, RedirectKeepsTheRangeAndTheWriterSeesTheFinalAnswer)
{
    ASSERT_TRUE(writeFile(partial, content.left(1000)));
    serve(HubStandIn::Mode::normal);
    HubStandIn::File moved;
    moved.redirectTo = "/f.bin";
    hub.setFile("/moved.bin", moved);
    const TransferOutcome o = run(1000, "/moved.bin");
    EXPECT_EQ(o.kind, TransferOutcome::Kind::completed) << o.message.toStdString();
    EXPECT_EQ(readFile(partial), content);
    // Filtered by path, because the hub also saw the request for /moved.bin. The range has to be
    // repeated on the second request, or the hub would send the file from byte 0.
    const auto final = hub.requestsFor("/f.bin");
    ASSERT_EQ(final.size(), 1);
    EXPECT_EQ(final[0].headers.value("range"), "bytes=1000-");
}

// A redirect that is not followed says why, and touches nothing.
TEST_F(TransferTest, RefusedRedirectSaysWhyItWasRefused)
{
    ASSERT_TRUE(writeFile(partial, content.left(1000)));
    HubStandIn::File loop;
    // The path redirects to itself, so only the limit on redirects can end the request.
    loop.redirectTo = "/loop.bin";
    hub.setFile("/loop.bin", loop);
    const TransferOutcome o = run(1000, "/loop.bin");
    EXPECT_EQ(o.kind, TransferOutcome::Kind::transport);
    EXPECT_EQ(o.message, "Hugging Face redirected the download too many times.");
    EXPECT_EQ(readFile(partial), content.left(1000));
    EXPECT_EQ(hub.requestsFor("/loop.bin").size(), 6); // the request and five redirects
}

TEST_F(TransferTest, StalledBodyTimesOutAndKeepsWhatArrived)
{
    serve(HubStandIn::Mode::stall, 0, 2000);
    const TransferOutcome o = run(0, "/f.bin", TransferTimeouts{2000, 500});
    // A time-out has the kind `network`, unlike the refusals by HTTP status, which are
    // `transport`.
    EXPECT_EQ(o.kind, TransferOutcome::Kind::network);
    EXPECT_EQ(o.message, "The request timed out.");
    // What arrived is on disk when the outcome is signalled, so a later attempt could resume at
    // 2000.
    EXPECT_EQ(readFile(partial), content.left(2000));
}

TEST_F(TransferTest, NoAnswerTimesOut)
{
    // A listener that accepts and never answers.
    QTcpServer silent;
    // Port 0 lets the system pick a free port, which `serverPort` then gives for the address.
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    ManualClock clock;
    // The progress callback is empty here, so the writer must manage without one.
    PartialFileWriter writer(partial, 0, kSize, {}, nullptr, &clock);
    writer.setTimeouts({300, 300});
    std::optional<TransferOutcome> outcome;
    QObject::connect(&writer, &PartialFileWriter::finished, [&](const TransferOutcome &o) { outcome = o; });
    writer.run(network, PartialFileWriter::makeRequest(
                            QUrl(QStringLiteral("http://127.0.0.1:%1/f.bin").arg(silent.serverPort())), 0));
    // Connecting takes real time, so the test waits for it before it moves the manual clock.
    ASSERT_TRUE(waitUntil([&] { return silent.hasPendingConnections(); }, 5000));
    // 299 ms and then 1 ms more pin the limit of 300 ms from both sides.
    clock.advance(std::chrono::milliseconds(299));
    EXPECT_FALSE(outcome.has_value()) << "still waiting for the answer";
    clock.advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(waitUntil([&] { return outcome.has_value(); }, 5000));
    EXPECT_EQ(outcome->kind, TransferOutcome::Kind::network);
    EXPECT_EQ(outcome->message, "The request timed out.");
    // With no answer there is nothing to write, so not even an empty file may appear.
    EXPECT_FALSE(QFile::exists(partial));
}

TEST_F(TransferTest, CancelBeforeAnyAnswerLeavesThePartialAsItWas)
{
    ASSERT_TRUE(writeFile(partial, content.left(1000)));
    serve(HubStandIn::Mode::normal);
    // The hook cancels straight after the request was started, before the wait lets the event loop
    // deliver an answer.
    const TransferOutcome o = run(1000, "/f.bin", {}, [](PartialFileWriter &w) { w.cancel(); });
    EXPECT_EQ(o.kind, TransferOutcome::Kind::cancelled);
    EXPECT_EQ(readFile(partial), content.left(1000));

    PartialFileWriter early(partial, 1000, kSize, {});
    std::optional<TransferOutcome> outcome;
    QObject::connect(&early, &PartialFileWriter::finished, [&](const TransferOutcome &r) { outcome = r; });
    // Cancelling before `run` must be remembered: the later `run` still has to signal `finished`,
    // with the kind cancelled, and leave the file alone.
    early.cancel();
    early.run(network, PartialFileWriter::makeRequest(QUrl(hub.baseAddress() + "f.bin"), 1000));
    ASSERT_TRUE(waitUntil([&] { return outcome.has_value(); }));
    EXPECT_EQ(outcome->kind, TransferOutcome::Kind::cancelled);
    EXPECT_EQ(readFile(partial), content.left(1000));
}

TEST_F(TransferTest, CancelAfterSomeBytesKeepsThem)
{
    serve(HubStandIn::Mode::stall, 0, 2500);
    const TransferOutcome o = run(0, "/f.bin", {}, [this](PartialFileWriter &w) {
        // Waits for the report and not just for the hub to send, so the 2500 bytes are known to
        // have reached the writer. A failed ASSERT leaves only this lambda, not the test.
        ASSERT_TRUE(waitUntil([this] { return !reports.empty() && reports.back().received == 2500; }));
        w.cancel();
    });
    EXPECT_EQ(o.kind, TransferOutcome::Kind::cancelled);
    EXPECT_EQ(readFile(partial), content.left(2500));
}

// The parser returns the first byte position, or nothing when there is no usable number. Blanks
// and tabs around the unit are accepted. The twenty-digit value exceeds the largest quint64,
// 18446744073709551615, and must give nothing instead of wrapping to a wrong offset.
TEST(ContentRangeStart, ReadsTheFirstBytePosition)
{
    const struct {
        const char *value;
        std::optional<quint64> start;
    } cases[] = {
        {"bytes 1000-1999/5000", 1000},
        {"  bytes\t 0-4999/5000 ", 0},
        {"bytes +12-20/30", 12},
        {"bytes */5000", std::nullopt},
        {"", std::nullopt},
        {"bytes abc-1/2", std::nullopt},
        {"bytes -5-9/10", 5},
        {"bytes 99999999999999999999-1/2", std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(PartialFileWriter::contentRangeStart(c.value), c.start) << c.value;
}
