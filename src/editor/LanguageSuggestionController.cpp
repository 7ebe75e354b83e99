#include "editor/LanguageSuggestionController.h"

#include "core/NotchSettings.h"
#include "platform/Clock.h"
#include "voice/SpeechLanguageDetector.h"

#include <utility>

LanguageSuggestionController::LanguageSuggestionController(PageSource page, NotchSettings *settings,
                                                           Detector detector, pelquin::Clock *clock, QObject *parent)
    : QObject(parent)
    , m_page(std::move(page))
    , m_settings(settings ? settings : &NotchSettings::shared())
    , m_detector(detector ? std::move(detector)
                          : Detector([](const QString &text, const QString &locale) {
                                return SpeechLanguageDetector::suggestion(text, locale);
                            }))
    , m_timer((clock ? *clock : pelquin::Clock::system()).makeTimer([this] { runDetection(); }, false))
{
    connect(m_settings, &NotchSettings::speechLocaleChanged, this, &LanguageSuggestionController::localeChanged);
}

LanguageSuggestionController::~LanguageSuggestionController() = default;

bool LanguageSuggestionController::isDetectionPending() const
{
    return m_timer->isActive();
}

QString LanguageSuggestionController::currentLocaleDisplayName() const
{
    // The suggestion's naming rules give the locale's name, else its
    // language's, else the raw identifier.
    SpeechLanguageSuggestion current;
    current.localeIdentifier = m_settings->speechLocale();
    current.detectedLanguageIdentifier = m_settings->speechLocale();
    return current.localeName();
}

void LanguageSuggestionController::scheduleLanguageDetection(const QString &text)
{
    m_timer->stop();
    ++m_generation;
    setSuggestion(std::nullopt, false);
    m_pendingIndex = m_page.currentPageIndex();
    m_pendingText = text;
    m_pendingEdits = false;
    m_pendingLocale = m_settings->speechLocale();
    m_timer->start(std::chrono::milliseconds(detectionDelayMs));
}

void LanguageSuggestionController::pageTextChanged(const QString &text)
{
    scheduleLanguageDetection(text);
}

void LanguageSuggestionController::pageEdited()
{
    scheduleLanguageDetection(QString());
    m_pendingEdits = true;
}

void LanguageSuggestionController::pageIndexChanged()
{
    emit stopDictationRequested();
    m_ignored.reset();
    scheduleLanguageDetection(m_page.currentPageText());
}

void LanguageSuggestionController::localeChanged()
{
    pageIndexChanged();
}

void LanguageSuggestionController::appeared()
{
    scheduleLanguageDetection(m_page.currentPageText());
}

void LanguageSuggestionController::disappeared()
{
    m_timer->stop();
    ++m_generation;
}

void LanguageSuggestionController::useSuggestion()
{
    if (!m_suggestion)
        return;
    const QString locale = m_suggestion->localeIdentifier;
    emit stopDictationRequested();
    m_ignored.reset();
    setSuggestion(std::nullopt, false);
    // Persists the locale and, through its change signal, looks at the page
    // again under the new locale.
    m_settings->setSpeechLocale(locale);
}

void LanguageSuggestionController::dismissSuggestion()
{
    if (!m_suggestion)
        return;
    m_ignored = m_suggestion->detectedLanguageIdentifier;
    setSuggestion(std::nullopt, true);
}

void LanguageSuggestionController::runDetection()
{
    const quint64 generation = m_generation;
    // Only text that rested unchanged on the same page and locale counts
    // (typing started the wait again with every key). No copy of the page
    // is kept once it was looked at.
    // The page's own string is shared, not copied; typed text is the page as
    // it is, and a text held since the trigger is most often the page's own
    // string still, so a long page is compared only when it is another one.
    const QString text = m_page.currentPageText();
    const QString pending = std::exchange(m_pendingText, QString());
    const bool sameText =
        m_pendingEdits
        || (text.size() == pending.size() && (text.constData() == pending.constData() || text == pending));
    if (m_page.currentPageIndex() != m_pendingIndex || !sameText || m_settings->speechLocale() != m_pendingLocale)
        return;
    std::optional<SpeechLanguageSuggestion> found = m_detector(text, m_pendingLocale);
    // A trigger that arrived while the detector ran makes this answer stale.
    if (generation != m_generation)
        return;
    if (found && (!m_ignored || found->detectedLanguageIdentifier != *m_ignored))
        setSuggestion(std::move(found), true);
}

void LanguageSuggestionController::setSuggestion(std::optional<SpeechLanguageSuggestion> suggestion, bool animated)
{
    if (suggestion == m_suggestion)
        return;
    m_suggestion = std::move(suggestion);
    emit languageSuggestionChanged(animated);
}
