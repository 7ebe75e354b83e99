#include "core/RussianPlural.h"

#include "core/ScriptLimits.h"

namespace RussianPlural {

Form form(qint64 count)
{
    // The last two digits decide; taken before the sign so the smallest
    // 64-bit number needs no negation.
    const qint64 lastTwo = count % 100 < 0 ? -(count % 100) : count % 100;
    const qint64 last = lastTwo % 10;
    if (lastTwo >= 11 && lastTwo <= 14)
        return Form::many;
    if (last == 1)
        return Form::one;
    if (last >= 2 && last <= 4)
        return Form::few;
    return Form::many;
}

QString choose(qint64 count, const QString &one, const QString &few, const QString &many)
{
    switch (form(count)) {
    case Form::one:
        return one;
    case Form::few:
        return few;
    case Form::many:
        break;
    }
    return many;
}

QString count(qint64 count, const QString &one, const QString &few, const QString &many)
{
    return ScriptLimits::groupedNumber(count) + QLatin1Char(' ') + choose(count, one, few, many);
}

} // namespace RussianPlural
