#include "shell/PelquinHomeModel.h"

namespace PelquinHomeModel {

QString greeting(const std::optional<QString> &userName)
{
    if (userName)
        return QStringLiteral("С возвращением, ") + *userName + QStringLiteral(".");
    return QStringLiteral("Говорите уверенно.");
}

QString currentText(const QString &currentPageText)
{
    if (currentPageText.trimmed().isEmpty())
        return QStringLiteral("Здесь начинается ваше следующее выступление.");
    return currentPageText;
}

} // namespace PelquinHomeModel
