/*
 * Builds the lists and sentences the voice section shows about recognition languages and models,
 * writes one section's default values, and turns select ids into numbers. Locale identifiers go
 * through ICU, which names them in Russian; languages() sorts those names, and recognitionNote(),
 * modelsNote() and language() work from the sorted list. The installed locales and the damaged
 * models are read at the first call and kept until the program ends. reset() writes plain setters
 * except for the window placement, which goes through setPresentation() so that an open prompter
 * moves too.
 */
#include "preferences/PelquinPreferencesValues.h"

#include "core/NotchSettings.h"
#include "overlay/NotchOverlayController.h"
#include "overlay/PrompterPanel.h"
#include "platform/PocketSphinxRecognizer.h"
#include "platform/SpeechModelLocales.h"
#include "voice/SpeechLocaleSupport.h"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/uloc.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>

namespace PelquinPreferencesValues {

namespace {

icu::UnicodeString toUnicode(const QString &text)
{
    // QString and ICU both hold UTF-16, so the units are copied as they are. The length is passed
    // explicitly, and the result owns its own copy, so text may be a temporary.
    return icu::UnicodeString(reinterpret_cast<const UChar *>(text.utf16()), int32_t(text.size()));
}

QString fromUnicode(const icu::UnicodeString &text)
{
    // getBuffer() need not end in a zero, hence the length. QString makes a deep copy, so the
    // result outlives text.
    return QString(reinterpret_cast<const QChar *>(text.getBuffer()), text.length());
}

// Returns null when ICU has no usable collation data; the caller must then compare in another way.
std::unique_ptr<icu::Collator> russianCollator()
{
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(icu::Locale("ru", "RU"), status));
    if (U_FAILURE(status) || !collator)
        return nullptr;
    // Digit runs compare as numbers: with this on, a name ending in 2 sorts before the same name
    // ending in 10.
    collator->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
    collator->setStrength(icu::Collator::SECONDARY); // letter case does not count
    return collator;
}

} // namespace

// The tag is parsed into ICU's canonical form, and that locale is then asked for its display name
// in Russian. Each way this can fail returns the identifier unchanged, so a select row has some
// text for any non-empty identifier.
QString russianName(const QString &identifier)
{
    if (identifier.isEmpty())
        return identifier;
    // "en-US" and "en_US" both name the locale.
    char canonical[ULOC_FULLNAME_CAPACITY] = {};
    UErrorCode status = U_ZERO_ERROR;
    // uloc_forLanguageTag() expects hyphens: "en_US" becomes "en-US" here and comes back in
    // canonical as "en_US".
    const QByteArray tag = identifier.toUtf8().replace('_', '-');
    uloc_forLanguageTag(tag.constData(), canonical, sizeof canonical, nullptr, &status);
    // Besides an error code, an empty canonical name also counts as failure: it would describe the
    // root locale and not a language.
    if (U_FAILURE(status) || canonical[0] == '\0')
        return identifier;
    const icu::Locale locale(canonical);
    icu::UnicodeString name;
    locale.getDisplayName(icu::Locale("ru", "RU"), name);
    const QString result = fromUnicode(name);
    // ICU echoes codes it cannot name; those are no names.
    const QString language = QString::fromLatin1(locale.getLanguage());
    // With a made-up "xx-YY" the language is "xx" and ICU answers with something like "xx (YY)",
    // which starts with "xx " and is rejected. A name equal to the bare code or, in any letter
    // case, to the identifier is rejected too.
    if (result.isEmpty() || result.startsWith(language + QLatin1Char(' ')) || result == language
        || result.compare(identifier, Qt::CaseInsensitive) == 0)
        return identifier;
    return result;
}

QList<PelquinSettingChoice> languages(const QStringList &localeIdentifiers)
{
    QList<PelquinSettingChoice> list;
    list.reserve(localeIdentifiers.size());
    for (const QString &identifier : localeIdentifiers)
        list.append({identifier, russianName(identifier)});
    std::unique_ptr<icu::Collator> collator = russianCollator();
    // The sort is stable because names can compare equal, for instance when they differ in letter
    // case alone; such entries keep the order of localeIdentifiers. Without a collator the
    // desktop's own string order is used.
    std::stable_sort(list.begin(), list.end(), [&](const PelquinSettingChoice &a, const PelquinSettingChoice &b) {
        if (!collator)
            return a.title.localeAwareCompare(b.title) < 0;
        UErrorCode status = U_ZERO_ERROR;
        return collator->compare(toUnicode(a.title), toUnicode(b.title), status) == UCOL_LESS;
    });
    return list;
}

const QList<PelquinSettingChoice> &languages()
{
    // The list is built at the first call and then shared, so the returned reference stays valid
    // and a model installed later shows up after a restart.
    static const QList<PelquinSettingChoice> list = languages(SpeechLocaleSupport::supportedLocales());
    return list;
}

QString language(const QString &identifier, const QList<PelquinSettingChoice> &list)
{
    // The id must match exactly, letter case and separator included. An identifier outside the
    // list still gets a name, worked out afresh by russianName().
    for (const PelquinSettingChoice &choice : list) {
        if (choice.id == identifier)
            return choice.title;
    }
    return russianName(identifier);
}

QString language(const QString &identifier) { return language(identifier, languages()); }

QString recognitionNote(const QString &speechLocale, const QList<PelquinSettingChoice> &languages,
                        const QString &systemLocale)
{
    QStringList supported;
    for (const PelquinSettingChoice &choice : languages)
        supported << choice.id;
    // The locale actually listened in may differ from the stored speechLocale; the closing
    // sentence names this one.
    const QString heard = SpeechLocaleSupport::recognitionLocale(speechLocale, supported);
    QString note;
    // At most one warning is put in front. A missing model for the chosen language wins; the
    // desktop's language is looked at just when the chosen one has a model.
    if (!SpeechLocaleSupport::closestSupportedLocale(speechLocale, supported, std::nullopt)) {
        note = QStringLiteral("Для языка «%1» нет модели распознавания. ").arg(russianName(speechLocale));
    } else {
        // The desktop speaks a language no model knows: say so, because a
        // speaker would expect their own language to be heard.
        const QString own = systemLocale.section(u'_', 0, 0).section(u'-', 0, 0);
        // The language part is what precedes the first "_" or "-": "de_AT" gives "de". "C" and
        // "POSIX" are the neutral locales and name no language a speaker could expect.
        if (!own.isEmpty() && own != QLatin1String("C") && own != QLatin1String("POSIX")
            && !SpeechLocaleSupport::closestSupportedLocale(own, supported, std::nullopt))
            note = QStringLiteral("Для языка «%1» нет модели распознавания. ").arg(russianName(own));
    }
    // arg() binds to the second literal alone, so the text already in note is not searched for
    // placeholders again.
    return note
        + QStringLiteral("Суфлёр распознаёт речь на языке «%1». Читайте текст на этом языке: речь на других языках он "
                         "не разберёт.")
              .arg(language(heard, languages));
}

void setPresentation(OverlayMode mode, NotchSettings &settings, NotchOverlayController *controller)
{
    // A controller that exists but shows nothing is treated like none: the mode is stored and
    // waits for the next showing.
    if (controller && controller->isShowing())
        controller->setPresentation(mode);
    else
        settings.setOverlayMode(mode);
}

QString modelsNote(const QList<PelquinSettingChoice> &languages, const QString &userFolder)
{
    QStringList names;
    for (const PelquinSettingChoice &choice : languages)
        names << choice.title;
    const QString installed =
        names.isEmpty() ? QStringLiteral("Моделей распознавания не установлено.")
                        : QStringLiteral("Установлены модели распознавания: %1.").arg(names.join(QStringLiteral(", ")));
    // The folder is filled into this literal before the parts are joined, so a percent sign in a
    // language name cannot be taken for a placeholder.
    return installed
           + QStringLiteral(" Свои модели pocketsphinx кладите в папку «%1», каждую в папку с кодом её языка "
                            "(например, «ru-ru»): в ней папка акустической модели, словарь .dict и языковая "
                            "модель .lm.bin. Новая модель появится в списке после перезапуска суфлёра.")
                 .arg(userFolder);
}

const QList<pelquin::SpeechModelDamage> &damagedModels()
{
    // The folders are scanned once per run, which is why the note asks for a restart after the
    // files were copied again.
    static const QList<pelquin::SpeechModelDamage> list =
        pelquin::listSpeechModels(pelquin::PocketSphinxRecognizerProvider::defaultModelRoots()).damaged;
    return list;
}

QString damagedModelsNote(const QList<pelquin::SpeechModelDamage> &damaged)
{
    using Problem = pelquin::SpeechModelDamage::Problem;
    QStringList sentences;
    // Each case picks a phrase with one placeholder for the file; the finished phrase then goes
    // into the sentence with the model's name. The two-argument arg() replaces both places in one
    // pass, so a "%2" inside a folder name stays as text.
    for (const pelquin::SpeechModelDamage &model : damaged) {
        QString what;
        switch (model.problem) {
        case Problem::noAcousticModel:
            what = QStringLiteral("нет папки акустической модели «%1»");
            break;
        case Problem::missing:
            what = QStringLiteral("нет файла «%1»");
            break;
        case Problem::unreadable:
            what = QStringLiteral("файл «%1» не читается");
            break;
        case Problem::empty:
            what = QStringLiteral("файл «%1» пуст");
            break;
        case Problem::damaged:
            what = QStringLiteral("файл «%1» обрезан или испорчен");
            break;
        }
        sentences << QStringLiteral("Модель «%1» повреждена: %2.").arg(model.modelName(), what.arg(model.file));
    }
    if (sentences.isEmpty())
        return {};
    // The closing sentence is singular for exactly one damaged model and plural from two on.
    sentences << (damaged.size() == 1
                      ? QStringLiteral("Она не используется: скопируйте её файлы заново и перезапустите суфлёр.")
                      : QStringLiteral("Они не используются: скопируйте их файлы заново и перезапустите суфлёр."));
    return sentences.join(u' ');
}

void reset(PelquinPreferencesSection section, NotchSettings &settings, NotchOverlayController *controller)
{
    // Each setter can make the preferences page refresh or schedule a rebuild, so this runs as a
    // series of separate changes. A new section needs its own branch here, or its reset does
    // nothing.
    switch (section) {
    case PelquinPreferencesSection::text:
        settings.setFontFamilyPreset(FontFamilyPreset::sans);
        settings.setFontSizePreset(FontSizePreset::lg);
        settings.setFontColorPreset(FontColorPreset::white);
        settings.setCueColorPreset(FontColorPreset::white);
        settings.setCueBrightness(CueBrightness::dim);
        break;
    case PelquinPreferencesSection::voice:
        settings.setSpeechLocale(settings.defaultLocale());
        settings.setListeningMode(ListeningMode::classic);
        settings.setSpeechEngine(SpeechEngine::apple);
        // The empty UID is the id of the microphone select's first entry, the system's own choice.
        settings.setSelectedMicUID(QString());
        // The speed row shows this value times 60, so the default reads 180 words per minute.
        settings.setScrollSpeed(3.0);
        break;
    case PelquinPreferencesSection::window:
        // Goes through the switch and not the plain setter, so that a prompter on screen moves to
        // the pinned place during the reset.
        setPresentation(OverlayMode::pinned, settings, controller);
        settings.setNotchWidth(NotchSettings::defaultWidth);
        settings.setTextAreaHeight(NotchSettings::defaultHeight);
        settings.setNotchDisplayMode(NotchDisplayMode::followMouse);
        settings.setFollowCursorWhenUndocked(false);
        settings.setFloatingGlassEffect(false);
        settings.setOverlayTransparency(false);
        settings.setBackgroundOpacity(1.0);
        settings.setHideFromScreenShare(true);
        // Comes last, when the width and height are already stored, so an open window is laid out
        // once with the new values.
        if (controller)
            controller->updateLayout();
        break;
    case PelquinPreferencesSection::reading:
        settings.setReadingPosition(ReadingPosition::centered);
        settings.setShowParagraphDividers(false);
        settings.setShowLastSpokenWords(true);
        settings.setKeepScreenAwake(false);
        settings.setShowElapsedTime(true);
        settings.setAutoNextPage(false);
        settings.setAutoNextPageDelay(3);
        break;
    case PelquinPreferencesSection::connections:
        settings.setExternalDisplayMode(ExternalDisplayMode::off);
        settings.setBrowserServerEnabled(false);
        settings.setDirectorModeEnabled(false);
        break;
    }
}

std::optional<quint32> parseScreenID(const QString &id)
{
    if (id.isEmpty())
        return std::nullopt;
    bool ok = false;
    // Parsed in 64 bits because the largest id, 4294967295, does not fit a signed 32-bit integer.
    // "4294967296" and "-1" parse well and are turned down by the range test below.
    const qlonglong value = id.toLongLong(&ok, 10);
    // toLongLong also takes blanks around the digits; a select id has none.
    if (!ok || id.trimmed() != id || value < 0 || value > qlonglong(0xFFFFFFFFu))
        return std::nullopt;
    return quint32(value);
}

std::optional<int> parseDelay(const QString &id)
{
    // toInt() would accept " 3", so surrounding blanks are refused first. The sign and size are
    // not limited beyond int: "-1" gives -1.
    if (id.isEmpty() || id.trimmed() != id)
        return std::nullopt;
    bool ok = false;
    const int value = id.toInt(&ok, 10);
    if (!ok)
        return std::nullopt;
    return value;
}

} // namespace PelquinPreferencesValues
