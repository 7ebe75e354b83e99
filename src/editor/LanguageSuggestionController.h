#pragma once

#include "voice/SpeechLanguageSuggestion.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class NotchSettings;
namespace pelquin {
class Clock;
class Timer;
} // namespace pelquin

// Watches the editor's current page and, once its text has rested for a
// while, asks the language detector whether the page is written in another
// language than the recognition locale. The suggestion it publishes is
// what the banner shows; a dismissed language is not offered again until
// the page or the locale changes. Main thread.
class LanguageSuggestionController : public QObject
{
    Q_OBJECT

public:
    // How the controller reads the editor's current page.
    struct PageSource
    {
        std::function<int()> currentPageIndex;
        std::function<QString()> currentPageText;
    };

    // (script text, current locale identifier) -> suggestion or none.
    using Detector =
        std::function<std::optional<SpeechLanguageSuggestion>(const QString &text, const QString &currentLocale)>;

    // The text must rest this long before it is examined.
    static constexpr int detectionDelayMs = 2500;

    // settings null means NotchSettings::shared(); detector null means the
    // voice layer's SpeechLanguageDetector; clock null means the system's.
    explicit LanguageSuggestionController(PageSource page, NotchSettings *settings = nullptr,
                                          Detector detector = nullptr, pelquin::Clock *clock = nullptr,
                                          QObject *parent = nullptr);
    ~LanguageSuggestionController() override;

    // The suggestion the banner shows; the banner exists exactly while set.
    const std::optional<SpeechLanguageSuggestion> &languageSuggestion() const { return m_suggestion; }
    const std::optional<QString> &ignoredLanguageIdentifier() const { return m_ignored; }
    bool isDetectionPending() const;

    // The recognition locale's display name, or its identifier when the
    // locale data has none.
    QString currentLocaleDisplayName() const;

    // Replaces any pending detection with one for text, after the delay.
    void scheduleLanguageDetection(const QString &text);

    // Triggers from the editor screen.
    void pageTextChanged(const QString &text);
    // The user typed on the current page: as pageTextChanged(), but the
    // text is read from the page when it has rested, so no copy of a long
    // page is held while typing goes on (a copy would make the page's next
    // keystroke copy all of it). Every keystroke must say so.
    void pageEdited();
    void pageIndexChanged();
    void appeared();
    void disappeared();

    // The banner's two buttons.
    void useSuggestion();
    void dismissSuggestion();

signals:
    // animated: the banner fades; otherwise it changes at once.
    void languageSuggestionChanged(bool animated);
    // Running dictation is to stop (page or locale changed, or the locale
    // is being switched).
    void stopDictationRequested();

private:
    void localeChanged();
    void runDetection();
    void setSuggestion(std::optional<SpeechLanguageSuggestion> suggestion, bool animated);

    PageSource m_page;
    NotchSettings *m_settings;
    Detector m_detector;
    std::unique_ptr<pelquin::Timer> m_timer;
    std::optional<SpeechLanguageSuggestion> m_suggestion;
    std::optional<QString> m_ignored;
    // What the pending detection was scheduled for.
    quint64 m_generation = 0;
    int m_pendingIndex = 0;
    QString m_pendingText;
    // The pending detection is for the page as it will be (pageEdited()).
    bool m_pendingEdits = false;
    QString m_pendingLocale;
};
