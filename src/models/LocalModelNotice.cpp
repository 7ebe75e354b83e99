/*
 * Builds the Russian texts for an on-device model that is unset, gone or unloadable. Each first
 * part ends in a space, which is what separates it from the shared kFallback sentence appended to
 * it.
 */
#include "models/LocalModelNotice.h"

namespace LocalModelNotice {

namespace {

const QString kFallback = QStringLiteral("Пока суфлёр слушает встроенным распознаванием.");

} // namespace

QString notSelected()
{
    return QStringLiteral("Локальная модель не выбрана. ") + kFallback;
}

QString missing(const QString &filename)
{
    return QStringLiteral("Модели «%1» больше нет в папке моделей. ").arg(filename) + kFallback;
}

QString unusable(const QString &filename)
{
    return QStringLiteral("Файл «%1» не удалось загрузить: это не модель распознавания или она повреждена. ")
               .arg(filename)
           + kFallback;
}

} // namespace LocalModelNotice
