/*
 * Adapts the transcription library's binding to the abstract runtime, model and stream interfaces.
 * Loading builds the model and opens its one session straight away; window runs and streams both
 * go through that session, while the descriptive calls ask the model. The adapters add no error
 * handling, so whatever the binding throws reaches the caller of load, run or feed unchanged.
 */
#include "transcription/LocalSpeechRuntime.h"

#include "transcription/TranscribeBinding.h"

namespace {

class LibraryStream final : public LocalSpeechStream {
public:
    // Takes over the binding's stream but keeps no reference of its own to the session or model
    // the stream was opened from.
    explicit LibraryStream(std::unique_ptr<Transcribe::Stream> stream) : m_stream(std::move(stream)) {}
    Transcribe::StreamUpdate feed(std::span<const float> samples) override { return m_stream->feed(samples); }
    Transcribe::StreamUpdate finalize() override { return m_stream->finalize(); }
    void reset() override { m_stream->reset(); }
    Transcribe::StreamText text() const override { return m_stream->text(); }

private:
    std::unique_ptr<Transcribe::Stream> m_stream;
};

class LibraryModel final : public LoadedSpeechModel {
public:
    // If opening the session throws, ~LibraryModel does not run, yet the model already built is
    // still released as a finished member, so a failed load leaves no half-made object behind.
    explicit LibraryModel(const QString &path)
        : m_model(std::make_shared<Transcribe::Model>(path, Transcribe::ModelOptions{}))
    {
        Transcribe::SessionOptions options;
        options.nThreads = 0;
        options.kvType = Transcribe::KvType::automatic;
        options.nCtx = 0;
        m_session = m_model->session(options);
    }
    ~LibraryModel() override
    {
        // The session goes before the model it was opened on.
        m_session.reset();
        m_model.reset();
    }
    Transcribe::Capabilities capabilities() const override { return m_model->capabilities(); }
    QString arch() const override { return m_model->arch(); }
    QString variant() const override { return m_model->variant(); }
    QString backend() const override { return m_model->backend(); }
    Transcribe::Transcript run(std::span<const float> samples, const Transcribe::RunOptions &options) override
    {
        return m_session->run(samples, options);
    }
    std::unique_ptr<LocalSpeechStream> stream(const Transcribe::RunOptions &runOptions,
                                              const Transcribe::StreamOptions &streamOptions) override
    {
        return std::make_unique<LibraryStream>(m_session->stream(runOptions, streamOptions));
    }

private:
    std::shared_ptr<Transcribe::Model> m_model;
    std::shared_ptr<Transcribe::Session> m_session;
};

class LibraryRuntime final : public LocalSpeechRuntime {
public:
    std::unique_ptr<LoadedSpeechModel> load(const QString &path) override
    {
        return std::make_unique<LibraryModel>(path);
    }
};

} // namespace

std::shared_ptr<LocalSpeechRuntime> libraryLocalSpeechRuntime()
{
    return std::make_shared<LibraryRuntime>();
}
