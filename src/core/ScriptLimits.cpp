/*
 * Measures a script against its limits and words the refusal in Russian when it does not fit.
 * Throughout, nullopt means "fits" and a string is the message for the user. The sum of page
 * sizes, which is cheap, decides wherever it can; the scan of every code unit runs only when that
 * sum lies above maxCharacters but not above maxUnits.
 */
#include "core/ScriptLimits.h"

#include "core/RussianPlural.h"

namespace ScriptLimits {

qsizetype characterCount(const QStringList &pages)
{
    qsizetype total = 0;
    for (const QString &page : pages)
        total += page.size();
    return total;
}

qsizetype countedCharacters(QStringView text)
{
    // One pass the compiler can do a vector at a time.
    qsizetype uncounted = 0;
    for (const QChar c : text)
        uncounted += isUncounted(c.unicode());
    return text.size() - uncounted;
}

QString groupedNumber(qint64 number)
{
    // The sign is set aside until the groups are made: counted as a digit, it would turn -123 into
    // a minus, a space and 123.
    QString digits = QString::number(number < 0 ? -number : number);
    // Works from the right, so an insertion does not shift the places still to come: 1234567 is
    // split at 4, then at 1, while 123 starts at 0 and stays whole.
    for (qsizetype at = digits.size() - 3; at > 0; at -= 3)
        digits.insert(at, QChar(0x00A0)); // a no-break space keeps the number on one line
    return number < 0 ? QLatin1Char('-') + digits : digits;
}

namespace {

// "16 000 001 знак" (how many there are) and "16 000 000 знаков" (after "не
// длиннее", which asks for the genitive: "1 знака", "2 знаков").
QString counted(qint64 count, const QString &one, const QString &few, const QString &many)
{
    return groupedNumber(count) + QLatin1Char(' ') + RussianPlural::choose(count, one, few, many);
}

QString characters(qint64 count)
{
    return counted(count, QStringLiteral("знак"), QStringLiteral("знака"), QStringLiteral("знаков"));
}

QString charactersGenitive(qint64 count)
{
    return counted(count, QStringLiteral("знака"), QStringLiteral("знаков"), QStringLiteral("знаков"));
}

QString pages(qint64 count)
{
    return counted(count, QStringLiteral("страница"), QStringLiteral("страницы"), QStringLiteral("страниц"));
}

QString pagesGenitive(qint64 count)
{
    return counted(count, QStringLiteral("страницы"), QStringLiteral("страниц"), QStringLiteral("страниц"));
}

} // namespace

std::optional<QString> checkCharacters(qsizetype count)
{
    if (count <= maxCharacters)
        return std::nullopt;
    return QStringLiteral("Текст слишком длинный: %1. Pelquin держит сценарий не длиннее %2 на всех страницах "
                          "вместе. Разделите текст на несколько документов.")
        .arg(characters(count), charactersGenitive(maxCharacters));
}

std::optional<QString> checkSize(qsizetype pageCount, qsizetype units, qsizetype counted)
{
    if (pageCount > maxPages)
        return QStringLiteral("В документе слишком много страниц: %1. Pelquin держит сценарий не больше чем из %2. "
                              "Разделите документ на несколько.")
            .arg(pages(pageCount), pagesGenitive(maxPages));
    // Past maxUnits the raw size is passed on. It is above maxCharacters too, so the script is
    // refused however many of its units are line ends.
    return checkCharacters(units > maxUnits ? units : counted);
}

std::optional<QString> checkPages(const QStringList &list)
{
    const qsizetype units = characterCount(list);
    // Counted only where it matters.
    qsizetype counted = units;
    // Up to maxCharacters the raw size fits already, and past maxUnits checkSize() ignores the
    // count. Between them it decides: 16,500,000 units with 600,000 line ends count as 15,900,000
    // and fit.
    if (units > maxCharacters && units <= maxUnits) {
        counted = 0;
        for (const QString &page : list)
            counted += countedCharacters(page);
    }
    return checkSize(list.size(), units, counted);
}

std::optional<QString> checkGrowth(const QStringList &pages, qsizetype growth)
{
    const qsizetype units = characterCount(pages) + growth;
    if (units <= maxCharacters)
        return std::nullopt;
    if (units > maxUnits)
        return checkCharacters(units);
    // Only the size of the new text is known here, so it counts in full, line ends included.
    qsizetype counted = growth;
    for (const QString &page : pages)
        counted += countedCharacters(page);
    return checkCharacters(counted);
}

} // namespace ScriptLimits
