#pragma once

#include "common/FakeReadingRecognizer.h"
#include "common/ManualClock.h"
#include "common/MemoryPreferencesStore.h"
#include "common/NoKeepAwake.h"
#include "account/PelquinActivity.h"
#include "core/NotchSettings.h"
#include "core/Presets.h"
#include "service/QuorbellService.h"
#include "service/PrompterSession.h"
#include "service/ScriptPages.h"
#include "service/TextIntake.h"
#include "service/DocumentDialogs.h"
#include "overlay/KeepAwake.h"
#include "overlay/NotchOverlayController.h"
#include "overlay/PrompterPanel.h"
#include "platform/PreferencesStore.h"

#include <QTest>

#include <QTemporaryDir>

#include <deque>
#include <memory>
#include "common/TestSupport.h"

// Answers the document alerts and panels from a script and records what
// was shown.
class ScriptedDialogs : public DocumentDialogs
{
public:
    struct Alert
    {
        AlertStyle style;
        QString message;
        QString informativeText;
    };
    std::vector<Alert> alerts;
    std::deque<UnsavedChoice> unsavedAnswers;
    std::deque<ChangedFileChoice> changedFileAnswers;
    std::deque<std::optional<QString>> openAnswers;
    std::deque<std::optional<QString>> saveAnswers;
    int unsavedQuestions = 0;
    QString lastMessage;  // the message of the last question
    QString lastQuestion; // the informative text of the last unsaved-changes question
    int changedFileQuestions = 0;
    int savePanels = 0;
    int openPanels = 0;
    QString lastOpenFolder;
    QString lastSaveFolder;
    QString lastProposedName;

    void showAlert(AlertStyle style, const QString &message, const QString &informativeText) override
    {
        alerts.push_back({style, message, informativeText});
    }
    UnsavedChoice askToSaveChanges(const QString &message, const QString &informativeText) override
    {
        ++unsavedQuestions;
        lastMessage = message;
        lastQuestion = informativeText;
        return nextAnswer(unsavedAnswers, UnsavedChoice::cancel);
    }
    ChangedFileChoice askToOverwriteChangedFile(const QString &message, const QString &informativeText) override
    {
        ++changedFileQuestions;
        lastMessage = message;
        lastQuestion = informativeText;
        return nextAnswer(changedFileAnswers, ChangedFileChoice::cancel);
    }
    std::optional<QString> chooseFileToOpen(const QString &startFolder) override
    {
        ++openPanels;
        lastOpenFolder = startFolder;
        return nextAnswer(openAnswers, std::optional<QString>());
    }
    std::optional<QString> chooseFileToSave(const QString &startFolder, const QString &proposedName) override
    {
        ++savePanels;
        lastSaveFolder = startFolder;
        lastProposedName = proposedName;
        return nextAnswer(saveAnswers, std::optional<QString>());
    }

private:
    // The next scripted answer; with none left, what closing the alert or panel gives.
    template <typename Answer>
    static Answer nextAnswer(std::deque<Answer> &answers, Answer none)
    {
        if (answers.empty())
            return none;
        Answer answer = answers.front();
        answers.pop_front();
        return answer;
    }
};

// A service over an in-memory preferences store, its own settings, a
// statistics file in a temporary folder, scripted dialogs, and a clock the
// test steps for the statistics and every delay of the session.
struct ServiceHarness
{
    // realTime: the service's delays and timers run on the system clock (a
    // program that a browser drives); the statistics keep the manual one.
    explicit ServiceHarness(ListeningMode mode = ListeningMode::classic, const QStringList &draft = {},
                            bool realTime = false)
    {
        if (!draft.isEmpty())
            store.setStringList(QStringLiteral("pelquin.workspace.draft"), draft);
        settings = std::make_unique<NotchSettings>(&store);
        settings->setListeningMode(mode);
        activity = std::make_unique<PelquinActivity>(dir.filePath(QStringLiteral("activity.json")), nullptr, &clock);
        dialogs = std::make_shared<ScriptedDialogs>();
        m_realTime = realTime;
        service = makeService();
    }
    ~ServiceHarness() { service.reset(); }

    // The program quits (its draft stored, as at a quit) and starts again
    // over the same settings, statistics file and dialogs.
    void restart()
    {
        service->flushDraft();
        service.reset();
        service = makeService();
    }

    QString path(const QString &name) const { return dir.filePath(name); }

    QTemporaryDir dir;
    MemoryPreferencesStore store;
    ManualClock clock;
    // The sessions' recogniser, driven by the tests.
    FakeReadingRecognizer *recognizer = nullptr;
    std::unique_ptr<NotchSettings> settings;
    std::unique_ptr<PelquinActivity> activity;
    std::shared_ptr<ScriptedDialogs> dialogs;
    std::unique_ptr<QuorbellService> service;

    // A service of this harness over another settings store (a real file).
    std::unique_ptr<QuorbellService> serviceOver(PreferencesStore &preferences)
    {
        QuorbellService::Dependencies deps;
        deps.settings = settings.get();
        deps.keepAwake = std::make_unique<NoKeepAwake>();
        deps.dialogs = dialogs;
        deps.activity = activity.get();
        deps.preferences = &preferences;
        deps.clock = m_realTime ? nullptr : &clock;
        deps.recognizer = FakeReadingRecognizer::factory(&recognizer);
        return std::make_unique<QuorbellService>(std::move(deps));
    }

private:
    std::unique_ptr<QuorbellService> makeService() { return serviceOver(store); }

    bool m_realTime = false;
};

// Ends a session the way the reader does and waits for its completion.
inline bool closeSessionForTest(QuorbellService &service)
{
    service.overlayController()->dismiss();
    return QTest::qWaitFor([&] { return !service.overlayController()->isShowing() && !service.isPlaybackActive(); },
                           pelquin::test::deadlineMs);
}
