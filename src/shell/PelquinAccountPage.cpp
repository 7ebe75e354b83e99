/*
 * Shows one of two children in a single layout: a prompt built once and then hidden or shown, and
 * a profile made and dropped as the account's user changes. follow() decides between them, once at
 * construction and again on each userChanged, by comparing the signed-in id with the one stored
 * for the current profile. Clicks only go outwards through the callbacks; the page turns when the
 * account reports a new user.
 */
#include "shell/PelquinAccountPage.h"

#include "account/PelquinAccount.h"
#include "shell/PelquinFormParts.h"
#include "shell/PelquinProfile.h"
#include "shell/ShellLook.h"
#include "style/PelquinButtons.h"
#include "style/PelquinPalette.h"
#include "style/PelquinSymbols.h"

#include <QEvent>
#include <QLabel>
#include <QVBoxLayout>

PelquinAccountPage::PelquinAccountPage(PelquinAccount &account, std::function<void()> onSignIn,
                                       std::function<void()> onLogout, QWidget *parent)
    : QWidget(parent)
    , m_account(account)
    , m_onSignIn(std::move(onSignIn))
    , m_onLogout(std::move(onLogout))
{
    setObjectName(QStringLiteral("PelquinAccountPage"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_prompt = buildPrompt();
    layout->addWidget(m_prompt);
    // The prompt must exist before this point, because follow() sets its visibility. The direct
    // call after connecting is needed since the signal reports changes, not the state the account
    // is already in.
    connect(&m_account, &PelquinAccount::userChanged, this, &PelquinAccountPage::follow);
    follow();
}

PelquinAccountPage::~PelquinAccountPage()
{
    // Without this the connection would last until the QObject base is destroyed, after this
    // class's members have gone, and a late userChanged could run follow() on a half-destroyed
    // page.
    disconnect(&m_account, nullptr, this, nullptr);
}

QWidget *PelquinAccountPage::buildPrompt()
{
    auto *prompt = new QWidget(this);
    prompt->setObjectName(QStringLiteral("signInPrompt"));
    auto *stack = new QVBoxLayout(prompt);
    stack->setContentsMargins(0, 24, 0, 24);
    stack->setSpacing(18);

    m_promptIcon = new QLabel(prompt);
    m_promptIcon->setObjectName(QStringLiteral("promptIcon"));
    m_promptIcon->setFixedSize(46, 46);
    stack->addWidget(m_promptIcon, 0, Qt::AlignLeft);

    auto *title = plainLabel(QStringLiteral("Ваше пространство в Pelquin"), prompt);
    title->setObjectName(QStringLiteral("promptTitle"));
    title->setWordWrap(true);
    setPixelFont(title, 24, QFont::DemiBold);
    stack->addWidget(title);

    auto *body =
        new ShellLabel(QStringLiteral("Войдите, чтобы сохранять статистику в аккаунте и видеть свою практику на других "
                                      "компьютерах."),
                       13, QFont::Normal, ShellLook::Ink::secondary, prompt);
    body->setObjectName(QStringLiteral("promptBody"));
    body->setWordWrap(true);
    stack->addWidget(body);

    auto *button = new PelquinPrimaryButton(QStringLiteral("Войти или зарегистрироваться"), prompt);
    button->setObjectName(QStringLiteral("signIn"));
    // The callback is copied to a local first, so it stays alive while it runs even if opening the
    // sign-in removes this page. An empty callback makes the click do nothing.
    connect(button, &QPushButton::clicked, this, [this] {
        if (const std::function<void()> signIn = m_onSignIn)
            signIn();
    });
    stack->addWidget(button, 0, Qt::AlignLeft);
    stack->addStretch(1);
    // Needs m_promptIcon, so it comes after the label is made.
    applyColours();
    return prompt;
}

void PelquinAccountPage::applyColours()
{
    const QColor secondary = PelquinPalette::secondary(palette());
    m_promptIcon->setPixmap(PelquinSymbols::icon(QStringLiteral("person.crop.circle"), secondary, 46,
                                                 PelquinSymbols::Style::Library)
                                .pixmap(46, 46));
}

void PelquinAccountPage::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // The icon is a finished pixmap with its colour painted in, so a new palette does not reach it
    // until it is drawn again.
    if (event->type() == QEvent::ApplicationPaletteChange)
        applyColours();
}

void PelquinAccountPage::follow()
{
    const bool signedIn = m_account.user().has_value();
    // Signed out, or another user signed in: the old profile goes, and a
    // new one starts afresh.
    if (m_profile && (!signedIn || m_account.user()->id != m_profileUser)) {
        // Later, not now: this may run inside one of the profile's own calls.
        m_profile->hide();
        m_profile->deleteLater();
        // Cleared at once, so that the next block can build the successor in the same pass: going
        // from user "a" to "b" replaces the profile, while a second signal for "a" keeps it and
        // whatever its form holds.
        m_profile = nullptr;
    }
    if (signedIn && !m_profile) {
        m_profileUser = m_account.user()->id;
        // The sign-out: wait for the account, then the workspace's action.
        // Neither step touches this page, which may be gone by then.
        PelquinAccount *account = &m_account;
        // The lambda takes copies of the callback and a plain pointer to the account, so the
        // account has to outlive the profile.
        const std::function<void()> onLogout = m_onLogout;
        m_profile = new PelquinProfile(
            m_account,
            [account, onLogout] {
                account->logout([onLogout] {
                    if (onLogout)
                        onLogout();
                });
            },
            this);
        layout()->addWidget(m_profile);
        m_profile->show();
    }
    m_prompt->setVisible(!signedIn);
}
