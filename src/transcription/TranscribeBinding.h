// Typed access to the transcription library: library facts and logging,
// models, sessions, runs and streams. Library failures are thrown as
// Transcribe::TranscribeError.
#pragma once

#include "transcription/TranscribeError.h"
#include "transcription/TranscribeTypes.h"

#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <span>

struct transcribe_model;
struct transcribe_session;

namespace Transcribe {

// ---- library-wide operations ----

inline constexpr const char *compiledVersion = "0.2.3";

QString version();
QString versionCommit();
QString statusString(int32_t status);
int abiStructSize(AbiStruct which);
// Longest leading run of '.' and ASCII digits.
QString baseVersion(const QString &text);
// Throws versionMismatch unless the library's base version is ours.
void ensureCompatible();
bool backendAvailable(Backend backend);
void initBackends();
std::vector<Device> devices();

using LogHandler = std::function<void(LogLevel, const QString &)>;
// The handler may be called on any thread, also concurrently. The library
// callback is registered once per process; later calls only swap handlers.
void setLogHandler(LogHandler handler);
void disableLogging();
int nativeLogSetCount();

// ---- cancellation ----

class CancellationToken {
public:
    void cancel();
    void reset();
    bool isCancelled() const;

private:
    mutable std::mutex m_lock;
    bool m_cancelled = false;
};

class Session;
class Stream;

// ---- models ----

// Owns one loaded model file. Always held by std::shared_ptr (sessions
// keep their model alive): create it with std::make_shared.
class Model : public std::enable_shared_from_this<Model> {
public:
    explicit Model(const QString &path, const ModelOptions &options = {});
    ~Model();
    Model(const Model &) = delete;
    Model &operator=(const Model &) = delete;

    std::shared_ptr<Session> session(const SessionOptions &options = {});
    Capabilities capabilities() const;
    bool supports(Feature feature) const;
    QString arch() const;
    QString variant() const;
    QString backend() const;
    Device device() const;
    std::vector<int32_t> tokenize(const QString &text) const;
    bool accepts(const RunExtension &extension) const;
    bool accepts(const StreamExtension &extension) const;

    transcribe_model *ptr() const { return m_ptr; }

private:
    friend class Session;
    friend class Stream;
    transcribe_model *m_ptr = nullptr;
    std::mutex m_runLock;         // serialises runs and stream calls across all sessions
    bool m_streamActive = false;  // the single stream lease; guarded by m_runLock
};

// A cancellable asynchronous run. cancel() stands for cancelling the task
// that waits for it: it cancels the token the run created for itself, never
// a token the caller installed.
template <typename T> class AsyncRun {
public:
    AsyncRun(std::future<T> future, std::shared_ptr<CancellationToken> ownToken)
        : m_future(std::move(future)), m_ownToken(std::move(ownToken))
    {
    }
    void cancel()
    {
        if (m_ownToken)
            m_ownToken->cancel();
    }
    // Waits for the run; rethrows its error.
    T get() { return m_future.get(); }

private:
    std::future<T> m_future;
    std::shared_ptr<CancellationToken> m_ownToken;
};

// Either a transcript or the error of one utterance of a batch.
using BatchResult = std::variant<Transcript, TranscribeError>;

class Session : public std::enable_shared_from_this<Session> {
public:
    Session(std::shared_ptr<Model> model, transcribe_session *ptr);
    ~Session();
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    Transcript run(std::span<const float> samples, const RunOptions &options = {});
    AsyncRun<Transcript> runAsync(std::vector<float> samples, const RunOptions &options = {});
    std::vector<BatchResult> runBatch(const std::vector<std::vector<float>> &utterances,
                                      const RunOptions &options = {});
    AsyncRun<std::vector<BatchResult>> runBatchAsync(std::vector<std::vector<float>> utterances,
                                                     const RunOptions &options = {});

    void setCancellationToken(std::shared_ptr<CancellationToken> token);
    void clearCancellationToken();
    std::shared_ptr<CancellationToken> cancellationToken() const;

    SessionLimits limits() const;
    Timings timings() const;
    bool wasAborted() const;
    bool wasTruncated() const;
    void printTimings() const;

    std::unique_ptr<Stream> stream(const RunOptions &runOptions = {}, const StreamOptions &streamOptions = {});

    const std::shared_ptr<Model> &model() const { return m_model; }
    transcribe_session *ptr() const { return m_ptr; }

private:
    friend class Stream;
    template <typename T>
    AsyncRun<T> bridge(std::function<T()> operation);

    std::shared_ptr<Model> m_model;
    transcribe_session *m_ptr = nullptr;
    mutable std::mutex m_tokenLock;
    std::shared_ptr<CancellationToken> m_cancelToken;
};

// ---- streaming ----

class Stream {
public:
    explicit Stream(std::shared_ptr<Session> session);
    ~Stream();
    Stream(const Stream &) = delete;
    Stream &operator=(const Stream &) = delete;

    StreamUpdate feed(std::span<const float> samples);
    StreamUpdate finalize();
    StreamState reset();
    StreamState state() const;
    int32_t revision() const;
    std::optional<TranscribeError> lastStatus() const;
    StreamText text() const;
    Transcript snapshot() const;

    bool holdsLease() const { return m_holdsLease; }
    const std::shared_ptr<Session> &session() const { return m_session; }

private:
    void releaseLeaseLocked();
    std::shared_ptr<Session> m_session;
    bool m_holdsLease = true;
};

} // namespace Transcribe
