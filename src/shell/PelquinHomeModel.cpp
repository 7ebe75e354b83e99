/*
 * Chooses the home page's greeting and prepares the current page's text for its card, without
 * keeping any state.
 */
#include "shell/PelquinHomeModel.h"

#include <algorithm>

namespace PelquinHomeModel {

QString greeting(const std::optional<QString> &userName)
{
    if (userName)
        return QStringLiteral("С возвращением, ") + *userName + QStringLiteral(".");
    return QStringLiteral("Говорите уверенно.");
}

QString currentText(const QString &currentPageText)
{
    // An empty page passes this test too, since all_of holds for an empty range.
    if (std::all_of(currentPageText.begin(), currentPageText.end(), [](QChar c) { return c.isSpace(); }))
        return QStringLiteral("Здесь начинается ваше следующее выступление.");
    constexpr int shownLines = 4;
    constexpr qsizetype lineLength = 4000;
    if (currentPageText.size() <= shownLines * lineLength)
        return currentPageText;
    QString start;
    qsizetype from = 0;
    for (int line = 0; line < shownLines && from <= currentPageText.size(); ++line) {
        qsizetype end = currentPageText.indexOf(u'\n', from);
        if (end < 0)
            end = currentPageText.size();
        if (line > 0)
            start += u'\n';
        // A line of 5000 characters gives its first 4000, and the next line still starts after the
        // real break, at 5001.
        start += QStringView(currentPageText).mid(from, std::min(end - from, lineLength));
        from = end + 1;
    }
    return start;
}

} // namespace PelquinHomeModel
