/*
 * Runs the sign-in form as a set of steps: submit() sends the current step's inputs to the account
 * object, and the answer arrives in a callback that leads on through received(), switchTo() or
 * complete(). The step changes only in switchTo(), which wipes secrets and messages and drops the
 * challenge outside the code steps. Titles, links, fields and the submit rule are computed from
 * the step on each call, so a view must read them again on changed(). shown() and hidden() bracket
 * one showing and share a counter that marks late options answers.
 */
#include "shell/PelquinAuthenticationModel.h"

#include "account/PelquinAccount.h"
#include "core/Graphemes.h"

#include <QPointer>

#include <limits>

namespace {

using Mode = PelquinAuthenticationModel::Mode;
using Field = PelquinAuthenticationModel::Field;

// The instruction texts spell this length out in words, so both must change together.
constexpr int codeLength = 6;

} // namespace

// The resend time starts at the current clock reading, so resendSecondsLeft() is 0 or less until a
// challenge with a delay arrives.
PelquinAuthenticationModel::PelquinAuthenticationModel(PelquinAccount &account, pelquin::Clock &clock,
                                                       bool startWithRegistration, QObject *parent)
    : QObject(parent)
    , m_account(account)
    , m_clock(clock)
    , m_startWithRegistration(startWithRegistration)
    , m_resendAt(clock.now())
{
}

PelquinAuthenticationModel::~PelquinAuthenticationModel() = default;

void PelquinAuthenticationModel::shown()
{
    ++m_visibility;
    switchTo(m_startWithRegistration ? Mode::registration : Mode::choose);
    loadOptions();
}

void PelquinAuthenticationModel::hidden()
{
    // The step, name and email stay as they are; the next shown() picks the step again.
    ++m_visibility;
    m_password.clear();
    m_confirmation.clear();
    m_code.clear();
    m_account.clearErrorMessage();
    emit changed();
}

// The answer replaces the stored options even when it is empty. Without options the form assumes
// that code login, registration and the providers are available, but it hides password recovery.
void PelquinAuthenticationModel::loadOptions()
{
    const QPointer<PelquinAuthenticationModel> self(this);
    const quint64 showing = m_visibility;
    m_account.authOptions([self, showing](std::optional<PelquinAuthOptions> options) {
        // Example: shown() makes the counter 1, hidden() 2 and the next shown() 3. An answer that
        // captured 1 is dropped, and only the load that captured 3 may set the options.
        if (!self || self->m_visibility != showing)
            return;
        self->m_options = std::move(options);
        emit self->changed();
    });
}

// Equal text returns without a signal, here and in the next three setters, so a view that writes
// its text back on changed() does not loop.
void PelquinAuthenticationModel::setName(const QString &name)
{
    if (name == m_name)
        return;
    m_name = name;
    emit changed();
}

void PelquinAuthenticationModel::setEmail(const QString &email)
{
    if (email == m_email)
        return;
    m_email = email;
    emit changed();
}

void PelquinAuthenticationModel::setPassword(const QString &password)
{
    if (password == m_password)
        return;
    m_password = password;
    emit changed();
}

void PelquinAuthenticationModel::setConfirmation(const QString &confirmation)
{
    if (confirmation == m_confirmation)
        return;
    m_confirmation = confirmation;
    emit changed();
}

QString PelquinAuthenticationModel::filterCode(const QString &code)
{
    QString digits;
    for (const QChar c : code) {
        if (digits.size() == codeLength)
            break;
        // A range check instead of QChar::isDigit(), which also accepts the digits of other
        // scripts. "12-34 5678" becomes "123456": the dash and the space are skipped and the loop
        // stops at six digits.
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            digits.append(c);
    }
    return digits;
}

void PelquinAuthenticationModel::setCode(const QString &code)
{
    const QString filtered = filterCode(code);
    if (filtered == m_code && filtered == code)
        return;
    m_code = filtered;
    // Also when the stored text did not change: the input that sent more
    // than the filter keeps must show the filtered text again.
    emit changed();
}

// switchTo() keeps the challenge in just these steps, so a new step that confirms a code must be
// added here.
bool PelquinAuthenticationModel::codeStep() const
{
    return m_mode == Mode::emailCode || m_mode == Mode::verify || m_mode == Mode::reset;
}

bool PelquinAuthenticationModel::newPasswordStep() const
{
    return m_mode == Mode::registration || m_mode == Mode::reset;
}

bool PelquinAuthenticationModel::codeLoginAvailable() const
{
    if (!m_options)
        return true;
    // Loaded options that leave the value out count as unavailable.
    return m_options->emailCodeLogin.value_or(false);
}

// Also the guard at the top of submit(), so an action that bypasses the button meets the same
// rules. Email and name are trimmed before the test, so spaces alone do not count; spaces in a
// password do.
bool PelquinAuthenticationModel::submitDisabled() const
{
    if (m_account.isBusy())
        return true;
    const bool hasEmail = !m_email.trimmed().isEmpty();
    const bool fullCode = pelquin::graphemeCount(m_code) == codeLength;
    switch (m_mode) {
    case Mode::choose:
        return true;
    case Mode::email:
        return !(hasEmail && codeLoginAvailable());
    case Mode::emailCode:
    case Mode::verify:
        return !fullCode;
    case Mode::login:
        return !(hasEmail && !m_password.isEmpty());
    case Mode::registration:
        return !(hasEmail && !m_name.trimmed().isEmpty() && !m_password.isEmpty() && !m_confirmation.isEmpty());
    case Mode::recover:
        return !hasEmail;
    case Mode::reset:
        return !(fullCode && !m_password.isEmpty() && !m_confirmation.isEmpty());
    }
    return true;
}

QString PelquinAuthenticationModel::shownAddress() const
{
    return m_challenge ? m_challenge->email : m_email.trimmed();
}

QString PelquinAuthenticationModel::title() const
{
    switch (m_mode) {
    case Mode::choose:
        return QStringLiteral("Войти в Pelquin");
    case Mode::email:
        return QStringLiteral("Вход по почте");
    case Mode::emailCode:
        return QStringLiteral("Введите код из письма");
    case Mode::login:
        return QStringLiteral("Вход с паролем");
    case Mode::registration:
        return QStringLiteral("Создайте аккаунт");
    case Mode::verify:
        return QStringLiteral("Подтвердите почту");
    case Mode::recover:
        return QStringLiteral("Восстановление пароля");
    case Mode::reset:
        return QStringLiteral("Новый пароль");
    }
    return {};
}

QString PelquinAuthenticationModel::instructions() const
{
    switch (m_mode) {
    case Mode::choose:
    case Mode::login:
        return {};
    case Mode::email:
        return codeLoginAvailable() ? QStringLiteral("Пришлём одноразовый код. При первом входе создадим аккаунт.")
                                    : QStringLiteral("Отправка кодов сейчас недоступна. Можно войти с паролем.");
    case Mode::emailCode:
        return QStringLiteral("Отправили шестизначный код на ") + shownAddress()
               + QStringLiteral(". Он действует 15 минут.");
    case Mode::registration:
        return QStringLiteral("Пришлём код подтверждения на вашу почту.");
    case Mode::verify:
        return QStringLiteral("Введите шестизначный код из письма на ") + shownAddress()
               + QStringLiteral(". Он действует 15 минут.");
    case Mode::recover:
        return QStringLiteral("Введите почту, которую подтверждали при регистрации.");
    case Mode::reset:
        return QStringLiteral("Если ") + shownAddress()
               + QStringLiteral(" привязан к аккаунту с паролем, на него придёт код.");
    }
    return {};
}

QString PelquinAuthenticationModel::submitLabel() const
{
    switch (m_mode) {
    case Mode::choose:
        return {};
    case Mode::email:
        return QStringLiteral("Получить код");
    case Mode::emailCode:
    case Mode::login:
        return QStringLiteral("Войти");
    case Mode::registration:
    case Mode::recover:
        return QStringLiteral("Отправить код");
    case Mode::verify:
        return QStringLiteral("Подтвердить и войти");
    case Mode::reset:
        return QStringLiteral("Сохранить пароль");
    }
    return {};
}

QList<PelquinAuthenticationModel::Link> PelquinAuthenticationModel::links() const
{
    switch (m_mode) {
    case Mode::choose:
        return {};
    case Mode::email:
        return {{QStringLiteral("Войти с паролем"), Mode::login}, {QStringLiteral("Все способы входа"), Mode::choose}};
    case Mode::emailCode:
        return {{QStringLiteral("Изменить почту"), Mode::email}, {QStringLiteral("Войти с паролем"), Mode::login}};
    case Mode::login: {
        QList<Link> links;
        if (!m_options || m_options->emailRegistration)
            links.append({QStringLiteral("Создать аккаунт с паролем"), Mode::registration});
        if (m_options && m_options->emailRecovery)
            links.append({QStringLiteral("Забыли пароль?"), Mode::recover});
        links.append({QStringLiteral("Все способы входа"), Mode::choose});
        return links;
    }
    case Mode::registration:
    case Mode::recover:
        return {{QStringLiteral("Вернуться ко входу"), Mode::login}};
    case Mode::verify:
        return {{QStringLiteral("К форме регистрации"), Mode::registration}};
    case Mode::reset:
        return {{QStringLiteral("К форме восстановления"), Mode::recover}};
    }
    return {};
}

QList<Field> PelquinAuthenticationModel::fields() const
{
    switch (m_mode) {
    case Mode::choose:
        return {};
    case Mode::email:
    case Mode::recover:
        return {Field::email};
    case Mode::emailCode:
    case Mode::verify:
        return {Field::code};
    case Mode::login:
        return {Field::email, Field::password};
    case Mode::registration:
        return {Field::name, Field::email, Field::password, Field::confirmation};
    case Mode::reset:
        return {Field::code, Field::password, Field::confirmation};
    }
    return {};
}

// A form message hides the account's message until submit(), signIn() or switchTo() resets it;
// editing an input does not.
QString PelquinAuthenticationModel::errorText() const
{
    return m_validation ? *m_validation : m_account.errorMessage();
}

qint64 PelquinAuthenticationModel::resendSecondsLeft() const
{
    using namespace std::chrono;
    const nanoseconds left = m_resendAt - m_clock.now();
    if (left <= nanoseconds::zero())
        return duration_cast<seconds>(left).count(); // rounds towards zero, so never above 0
    // Rounds a started second up: 59.2 s left gives 59 plus 1, so 60, and exactly 59 s gives 59.
    // The count reaches 0 only when the resend time has come.
    const auto whole = duration_cast<seconds>(left);
    return whole.count() + (left > nanoseconds(whole) ? 1 : 0);
}

QString PelquinAuthenticationModel::resendCountdownText() const
{
    const qint64 left = resendSecondsLeft();
    if (left <= 0)
        return {};
    return QStringLiteral("Повторная отправка через ") + QString::number(left) + QStringLiteral(" с");
}

// Stored before the signal, so a receiver that calls focus() reads the new field. Sent even for an
// unchanged field, because a repeated failure has to bring the focus back.
void PelquinAuthenticationModel::setFocus(Field field)
{
    m_focus = field;
    emit focusRequested(field);
}

// Enters a step, or starts the current one afresh. Name and email are kept, so an address typed at
// login is still there for recovery.
void PelquinAuthenticationModel::switchTo(Mode mode)
{
    m_mode = mode;
    m_password.clear();
    m_confirmation.clear();
    m_code.clear();
    m_validation.reset();
    m_notice.reset();
    m_account.clearErrorMessage();
    // received() stores the challenge before it calls here, so code steps must keep it. Elsewhere
    // it goes, and shownAddress() falls back to the input.
    if (!codeStep())
        m_challenge.reset();
    // The focus request follows this signal, so a view can first put up the new step's inputs.
    emit changed();
    switch (mode) {
    case Mode::choose:
        setFocus(Field::none);
        break;
    case Mode::registration:
        setFocus(Field::name);
        break;
    case Mode::emailCode:
    case Mode::verify:
    case Mode::reset:
        setFocus(Field::code);
        break;
    case Mode::email:
    case Mode::login:
    case Mode::recover:
        setFocus(Field::email);
        break;
    }
}

// The challenge is set before switchTo() so that the texts read on changed() name its address. A
// mode that is not a code step would drop it again.
void PelquinAuthenticationModel::received(const PelquinEmailChallenge &challenge, Mode mode)
{
    m_challenge = challenge;
    m_resendAt = m_clock.now() + challenge.resendDelay();
    switchTo(mode);
}

// Callers must touch no member afterwards, since the model may be gone on return. An unset
// onComplete is skipped.
void PelquinAuthenticationModel::complete()
{
    // The caller may close the screen, and with it this model, from inside
    // the action: it runs from a copy.
    if (const std::function<void()> action = onComplete)
        action();
}

// Checks the form, then starts one account request chosen by the step. A request without a result
// leaves the step alone, and errorText() then falls back to the account's message.
void PelquinAuthenticationModel::submit()
{
    if (submitDisabled())
        return;
    m_validation.reset();
    if (newPasswordStep()) {
        // Counts graphemes, so a letter with a combining accent is one character: nine fail and
        // ten pass. A short password that also differs gets only the length message.
        if (pelquin::graphemeCount(m_password) < shortestPassword) {
            m_validation = QStringLiteral("Придумайте пароль не короче 10 символов.");
            emit changed();
            setFocus(Field::password);
            return;
        }
        if (m_password != m_confirmation) {
            m_validation = QString::fromUtf8(passwordsDiffer);
            emit changed();
            setFocus(Field::confirmation);
            return;
        }
    }
    emit changed();

    // Every answer is applied to the state as it is then, whatever the step
    // has become meanwhile, but only while this model exists.
    const QPointer<PelquinAuthenticationModel> self(this);
    const QString email = m_email.trimmed();
    switch (m_mode) {
    case Mode::choose:
        return;
    case Mode::email:
    case Mode::recover: {
        // Copied now because the step may be another one when the answer comes; the answer has to
        // lead to the step that fits the request.
        const bool recovering = m_mode == Mode::recover;
        m_account.sendEmailCode(email, recovering ? PelquinEmailPurpose::reset : PelquinEmailPurpose::email,
                                std::nullopt, [self, recovering](std::optional<PelquinEmailChallenge> challenge) {
                                    if (self && challenge)
                                        self->received(*challenge, recovering ? Mode::reset : Mode::emailCode);
                                });
        return;
    }
    case Mode::emailCode:
    case Mode::verify:
        // switchTo() can enter these steps without a challenge; then there is nothing to confirm
        // and no request goes out.
        if (!m_challenge)
            return;
        m_account.confirmEmail(*m_challenge, m_code,
                               m_mode == Mode::verify ? PelquinEmailPurpose::registration : PelquinEmailPurpose::email,
                               [self](bool ok) {
                                   if (self && ok)
                                       self->complete();
                               });
        return;
    case Mode::login:
    case Mode::registration:
        m_account.authenticate(m_mode == Mode::registration, m_name, email, m_password,
                               [self](std::optional<PelquinAuthResult> result) {
                                   if (!self || !result)
                                       return;
                                   // Either request may answer with a challenge, which means that
                                   // the address has to be confirmed first; any other result means
                                   // signed in.
                                   if (const auto *challenge = std::get_if<PelquinEmailChallenge>(&*result))
                                       self->received(*challenge, Mode::verify);
                                   else
                                       self->complete();
                               });
        return;
    case Mode::reset:
        if (!m_challenge)
            return;
        m_account.resetPassword(*m_challenge, m_code, m_password, [self](bool ok) {
            if (!self || !ok)
                return;
            // switchTo() clears the notice, so the notice is set after it and needs a signal of
            // its own. The email input survives, ready for the login.
            self->switchTo(Mode::login);
            self->m_notice = QStringLiteral("Пароль обновлён. Войдите с новым паролем.");
            emit self->changed();
        });
        return;
    }
}

// Asks for another code in the current step and hands the old challenge along. If no challenge
// comes back, the old one, the typed code and the countdown stay as they were.
void PelquinAuthenticationModel::resend()
{
    if (!m_challenge)
        return;
    PelquinEmailPurpose purpose;
    switch (m_mode) {
    case Mode::emailCode:
        purpose = PelquinEmailPurpose::email;
        break;
    case Mode::verify:
        purpose = PelquinEmailPurpose::registration;
        break;
    case Mode::reset:
        purpose = PelquinEmailPurpose::reset;
        break;
    default:
        return;
    }
    if (m_account.isBusy())
        return;
    const QPointer<PelquinAuthenticationModel> self(this);
    m_account.sendEmailCode(m_email.trimmed(), purpose, m_challenge,
                            [self](std::optional<PelquinEmailChallenge> challenge) {
                                if (!self || !challenge)
                                    return;
                                // Set here instead of through received(), because switchTo() would
                                // also clear the passwords already typed in the reset step.
                                self->m_challenge = *challenge;
                                self->m_resendAt = self->m_clock.now() + challenge->resendDelay();
                                self->m_code.clear();
                                self->m_notice = QStringLiteral("Новый код запрошен.");
                                emit self->changed();
                                self->setFocus(Field::code);
                            });
}

bool PelquinAuthenticationModel::isProviderAvailable(PelquinAuthProvider provider) const
{
    return !m_options || m_options->providers.contains(rawValue(provider));
}

// Clears both messages first, so that no old one stays beside the new attempt. A refused provider
// sets a form message and never reaches the account.
void PelquinAuthenticationModel::signIn(PelquinAuthProvider provider)
{
    m_validation.reset();
    m_account.clearErrorMessage();
    if (!isProviderAvailable(provider)) {
        // The :: picks the free title() for providers, which the member title() would otherwise
        // hide.
        m_validation = QStringLiteral("Вход через ") + ::title(provider) + QStringLiteral(" пока недоступен.");
        emit changed();
        return;
    }
    emit changed();
    const QPointer<PelquinAuthenticationModel> self(this);
    m_account.signIn(provider, [self](bool ok) {
        if (self && ok)
            self->complete();
    });
}

void PelquinAuthenticationModel::cancelBrowserSignIn()
{
    m_account.cancelBrowserSignIn();
}
