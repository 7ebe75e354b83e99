#pragma once

// Every text the account service shows, in one place. Texts that would name
// a desktop's own password keeper or computer say what holds on any Linux
// desktop: the system password store, this computer, other computers.
namespace AccountTexts {

inline constexpr const char *notConfigured =
    "Сервер аккаунтов ещё не настроен. Пока можно пользоваться суфлёром без входа.";
inline constexpr const char *badAddress = "Не удалось открыть сервер аккаунтов.";
inline constexpr const char *signInFirst = "Войдите в аккаунт.";
inline constexpr const char *noHttpAnswer = "Сервер не ответил. Попробуйте ещё раз.";
inline constexpr const char *serverUnavailable = "Сервер временно недоступен. Попробуйте ещё раз.";
inline constexpr const char *network = "Не удалось связаться с сервером. Проверьте подключение и повторите попытку.";
inline constexpr const char *generic = "Не удалось выполнить действие. Попробуйте ещё раз.";
inline constexpr const char *keychain =
    "Не удалось сохранить вход в системном хранилище паролей. Разрешите Pelquin доступ и попробуйте ещё раз.";
inline constexpr const char *noConnection = "Нет связи с аккаунтом. Суфлёр и локальная статистика доступны.";
inline constexpr const char *signInPage = "Не удалось открыть страницу входа.";
inline constexpr const char *browserFailed = "Не удалось открыть браузер для входа.";
inline constexpr const char *browserUnfinished = "Браузер не завершил вход.";
inline constexpr const char *callbackRefused = "Не удалось подтвердить вход.";
// Followed by the provider's title and providerSuffix.
inline constexpr const char *providerPrefix = "Не удалось подтвердить вход через ";
inline constexpr const char *providerSuffix = ". Попробуйте ещё раз.";

// The practice statistics.
inline constexpr const char *activitySaveFailed = "Не удалось сохранить статистику на этом компьютере.";
inline constexpr const char *activitySyncFailed =
    "Статистика сохранена на этом компьютере. Синхронизация повторится при подключении.";

} // namespace AccountTexts
