/*
 * Shows the signed-in user and lets them change the name or the password, or sign out. The account
 * holds the state: its signals and each edit of an input lead to refresh, which redraws the texts
 * and decides which buttons are enabled. The two submitting methods test the same conditions
 * again, clear the old notice and pass the input to the account with a callback that reports
 * success. Showing the page loads the name field, and hiding it wipes the passwords.
 */
#include "shell/PelquinProfile.h"

#include "account/PelquinAccount.h"
#include "core/Graphemes.h"
#include "shell/PelquinAuthenticationModel.h"
#include "shell/PelquinFormParts.h"
#include "shell/ShellLook.h"
#include "style/PelquinButtons.h"
#include "style/PelquinPalette.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QShowEvent>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// The placeholder doubles as the accessible name, since these fields have no caption of their own.
// The object name must be Latin-1 text.
QLineEdit *secureField(const QString &placeholder, const char *objectName, QWidget *parent)
{
    auto *field = new QLineEdit(parent);
    field->setObjectName(QString::fromLatin1(objectName));
    field->setPlaceholderText(placeholder);
    field->setAccessibleName(placeholder);
    field->setEchoMode(QLineEdit::Password);
    field->setMaximumWidth(340);
    return field;
}

// The user's initial in a tinted circle.
class Avatar : public QLabel
{
public:
    explicit Avatar(QWidget *parent)
        : QLabel(parent)
    {
        setFixedSize(60, 60);
        setAlignment(Qt::AlignCenter);
        setTextFormat(Qt::PlainText);
        setPixelFont(this, 25, QFont::Medium);
    }

protected:
    void paintEvent(QPaintEvent *event) override
    {
        {
            // This block ends the painter before QLabel paints, because a widget can have only one
            // active painter at a time. The circle comes first so that the letter lies on top of
            // it.
            QPainter p(this);
            p.setRenderHint(QPainter::Antialiasing);
            QColor fill = PelquinPalette::accent();
            fill.setAlphaF(0.12);
            p.setPen(Qt::NoPen);
            p.setBrush(fill);
            p.drawEllipse(QRectF(rect()));
        }
        QLabel::paintEvent(event);
    }
};

} // namespace

// The account is kept by reference and must outlive the page, whose destructor still uses it.
PelquinProfile::PelquinProfile(PelquinAccount &account, std::function<void()> onLogout, QWidget *parent)
    : QWidget(parent)
    , m_account(account)
    , m_onLogout(std::move(onLogout))
{
    setObjectName(QStringLiteral("PelquinProfile"));
    // refresh touches nearly every widget, so all of them are made before the account's signals
    // are connected and before the first call below.
    build();
    connect(&m_account, &PelquinAccount::userChanged, this, &PelquinProfile::refresh);
    connect(&m_account, &PelquinAccount::isBusyChanged, this, &PelquinProfile::refresh);
    connect(&m_account, &PelquinAccount::errorMessageChanged, this, &PelquinProfile::refresh);
    refresh();
}

PelquinProfile::~PelquinProfile()
{
    // Cuts the account off before the members and child widgets go, so that a signal sent during
    // the teardown cannot reach a half-destroyed page.
    disconnect(&m_account, nullptr, this, nullptr);
}

void PelquinProfile::build()
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(24);

    auto *header = new QHBoxLayout;
    header->setSpacing(16);
    m_avatar = new Avatar(this);
    m_avatar->setObjectName(QStringLiteral("avatar"));
    header->addWidget(m_avatar, 0, Qt::AlignVCenter);
    auto *who = new QVBoxLayout;
    who->setSpacing(5);
    m_userName = plainLabel({}, this);
    m_userName->setObjectName(QStringLiteral("userName"));
    m_userName->setWordWrap(true);
    setPixelFont(m_userName, 22, QFont::DemiBold);
    who->addWidget(m_userName);
    m_userEmail = new ShellLabel({}, 13, QFont::Normal, ShellLook::Ink::secondary, this);
    m_userEmail->setObjectName(QStringLiteral("userEmail"));
    m_userEmail->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    who->addWidget(m_userEmail);
    header->addLayout(who, 1);
    column->addLayout(header);

    column->addWidget(new ShellDivider(Qt::Horizontal, this));

    auto *nameBlock = new QVBoxLayout;
    nameBlock->setSpacing(10);
    auto *caption = plainLabel(QStringLiteral("Ваше имя"), this);
    setPixelFont(caption, 13, QFont::Medium);
    nameBlock->addWidget(caption);
    auto *nameRow = new QHBoxLayout;
    nameRow->setSpacing(10);
    m_name = new QLineEdit(this);
    m_name->setObjectName(QStringLiteral("name"));
    m_name->setPlaceholderText(QStringLiteral("Имя"));
    m_name->setAccessibleName(QStringLiteral("Ваше имя"));
    m_name->setMaximumWidth(300);
    // Each keystroke runs refresh to update the save button. For this reason refresh must not
    // write to this field, or it would overwrite what is being typed.
    connect(m_name, &QLineEdit::textChanged, this, &PelquinProfile::refresh);
    // Return reaches save even while the button is disabled, which is why save tests the condition
    // itself.
    connect(m_name, &QLineEdit::returnPressed, this, &PelquinProfile::save);
    nameRow->addWidget(m_name, 1);
    m_save = new QPushButton(QStringLiteral("Сохранить"), this);
    m_save->setObjectName(QStringLiteral("save"));
    m_save->setDefault(true);
    connect(m_save, &QPushButton::clicked, this, &PelquinProfile::save);
    nameRow->addWidget(m_save);
    nameRow->addStretch(1);
    nameBlock->addLayout(nameRow);
    column->addLayout(nameBlock);

    // The password change, folded until the user opens it.
    auto *passwordSection = new QWidget(this);
    passwordSection->setObjectName(QStringLiteral("passwordSection"));
    // Kept apart from the group inside it: refresh hides this whole section by account, while the
    // toggle folds only the group.
    m_passwordSection = passwordSection;
    auto *section = new QVBoxLayout(passwordSection);
    section->setContentsMargins(0, 0, 0, 0);
    section->setSpacing(14);
    m_passwordToggle = new QToolButton(passwordSection);
    m_passwordToggle->setObjectName(QStringLiteral("passwordToggle"));
    m_passwordToggle->setText(QStringLiteral("Изменить пароль"));
    m_passwordToggle->setCheckable(true);
    m_passwordToggle->setChecked(false);
    m_passwordToggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_passwordToggle->setArrowType(Qt::RightArrow);
    m_passwordToggle->setAutoRaise(true);
    setPixelFont(m_passwordToggle, 13, QFont::Medium);
    section->addWidget(m_passwordToggle);
    m_passwordGroup = new QWidget(passwordSection);
    m_passwordGroup->setObjectName(QStringLiteral("passwordGroup"));
    setPixelFont(m_passwordGroup, 13, QFont::Medium);
    auto *group = new QVBoxLayout(m_passwordGroup);
    group->setContentsMargins(0, 0, 0, 0);
    group->setSpacing(12);
    m_currentPassword = secureField(QStringLiteral("Текущий пароль"), "currentPassword", m_passwordGroup);
    m_newPassword = secureField(QStringLiteral("Новый пароль — от 10 символов"), "newPassword", m_passwordGroup);
    m_confirmation = secureField(QStringLiteral("Повторите новый пароль"), "confirmation", m_passwordGroup);
    // The update button depends on all three fields, so an edit in any of them has to recompute
    // it.
    for (QLineEdit *field : {m_currentPassword, m_newPassword, m_confirmation}) {
        connect(field, &QLineEdit::textChanged, this, &PelquinProfile::refresh);
        group->addWidget(field);
    }
    m_updatePassword = new QPushButton(QStringLiteral("Обновить пароль"), m_passwordGroup);
    m_updatePassword->setObjectName(QStringLiteral("updatePassword"));
    connect(m_updatePassword, &QPushButton::clicked, this, &PelquinProfile::updatePassword);
    group->addWidget(m_updatePassword, 0, Qt::AlignLeft);
    // Holds only the message about two differing passwords, which is found here without asking the
    // account. Errors from the account go to m_error further down.
    m_passwordError = plainLabel({}, m_passwordGroup);
    m_passwordError->setObjectName(QStringLiteral("passwordError"));
    m_passwordError->setWordWrap(true);
    setTextColour(m_passwordError, errorRed());
    m_passwordError->hide();
    group->addWidget(m_passwordError);
    // Matches the unchecked toggle. The handler below runs only on a change, so the folded start
    // has to be set by hand.
    m_passwordGroup->hide();
    section->addWidget(m_passwordGroup);
    connect(m_passwordToggle, &QToolButton::toggled, this, [this](bool open) {
        m_passwordToggle->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
        m_passwordGroup->setVisible(open);
    });
    column->addWidget(passwordSection);

    m_error = plainLabel({}, this);
    m_error->setObjectName(QStringLiteral("error"));
    m_error->setWordWrap(true);
    setTextColour(m_error, errorRed());
    column->addWidget(m_error);

    m_notice = new PelquinMessageRow(PelquinMessageRow::Kind::notice, 13, this);
    m_notice->setObjectName(QStringLiteral("notice"));
    column->addWidget(m_notice);

    column->addWidget(new ShellDivider(Qt::Horizontal, this));

    m_note = new ShellLabel(
        QStringLiteral("Тексты хранятся на этом компьютере. В аккаунт передаются только дата, длительность, "
                       "режим и количество слов в показе."),
        12, QFont::Normal, ShellLook::Ink::secondary, this);
    m_note->setObjectName(QStringLiteral("note"));
    m_note->setWordWrap(true);
    column->addWidget(m_note);

    m_logout = new PelquinSecondaryButton(QStringLiteral("Выйти из аккаунта"), this);
    m_logout->setObjectName(QStringLiteral("logout"));
    connect(m_logout, &QPushButton::clicked, this, [this] {
        // The action signs out, and the page may go away inside it: it runs
        // from a copy and nothing of the page is touched afterwards.
        if (const std::function<void()> logout = m_onLogout)
            logout();
    });
    column->addWidget(m_logout, 0, Qt::AlignLeft);
    column->addStretch(1);
}

// Starts each visit with the stored name and no old error. A change of user while the page is open
// updates the heading through refresh but not this field.
void PelquinProfile::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A spontaneous event comes from the window system, for instance when a minimised window
    // returns. Going on would replace a half-typed name with the stored one.
    if (event->spontaneous())
        return;
    m_name->setText(m_account.user() ? m_account.user()->name : QString());
    m_account.clearErrorMessage();
}

// Typed passwords do not outlast the visit: leaving the page empties the fields, and the resulting
// textChanged signals disable the update button again.
void PelquinProfile::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // Minimising the window is not leaving the page, so what was typed is kept.
    if (event->spontaneous())
        return;
    m_currentPassword->clear();
    m_newPassword->clear();
    m_confirmation->clear();
    m_account.clearErrorMessage();
}

bool PelquinProfile::saveDisabled() const
{
    if (m_account.isBusy())
        return true;
    const QString name = m_name->text();
    // Trimming serves this test only, so a name of three spaces counts as empty. The comparison
    // below and save use the text as typed.
    if (name.trimmed().isEmpty())
        return true;
    // An unchanged name leaves nothing to save. The comparison is exact: a change of case or an
    // added space counts as a change.
    return m_account.user() && name == m_account.user()->name;
}

// The length is counted in graphemes, so a letter with a combining accent counts once although it
// takes two UTF-16 units. Differing new passwords do not disable the button; updatePassword
// reports them after the click.
bool PelquinProfile::updatePasswordDisabled() const
{
    return m_account.isBusy() || m_currentPassword->text().isEmpty() ||
           pelquin::graphemeCount(m_newPassword->text()) < PelquinAuthenticationModel::shortestPassword || m_confirmation->text().isEmpty();
}

// Recomputes everything from the account and the inputs, so it can run at any time after build and
// in any order of signals. It writes to no input field.
void PelquinProfile::refresh()
{
    const std::optional<PelquinUser> &user = m_account.user();
    const QString name = user ? user->name : QString();
    // The first grapheme is taken, not the first QChar, so an accented letter or a surrogate pair
    // stays whole. An empty name has no first grapheme and is caught before.
    m_avatar->setText(name.isEmpty() ? QString() : pelquin::Graphemes(name).at(0).toString().toUpper());
    m_userName->setText(name);
    // Nobody signed in and a user without an address both end as an empty string, and the row is
    // then hidden so that it leaves no gap.
    const QString email = user && user->email ? *user->email : QString();
    m_userEmail->setText(email);
    m_userEmail->setVisible(!email.isEmpty());
    // Shown unless the account says it has no password.
    m_passwordSection->setVisible(!user || user->hasPassword.value_or(true));

    m_save->setEnabled(!saveDisabled());
    m_updatePassword->setEnabled(!updatePasswordDisabled());
    // While the account is busy, all three actions are off: the two conditions above contain the
    // same test.
    m_logout->setEnabled(!m_account.isBusy());
    const QString error = m_account.errorMessage();
    m_error->setText(error);
    m_error->setVisible(!error.isEmpty());
}

void PelquinProfile::setNotice(const QString &notice)
{
    m_notice->setMessage(notice);
}

// The notice is cleared before the request, so a success message from an earlier save cannot pass
// for the answer to this one.
void PelquinProfile::save()
{
    if (saveDisabled())
        return;
    setNotice({});
    // The answer may come after the page is gone. The QPointer is then null and the callback does
    // nothing; a plain this would dangle.
    const QPointer<PelquinProfile> self(this);
    m_account.updateName(m_name->text(), [self](bool ok) {
        // A failure adds no notice. An error text set by the account shows up through
        // errorMessageChanged and refresh instead.
        if (self && ok)
            self->setNotice(QStringLiteral("Имя сохранено."));
    });
}

// Works in two stages: a mismatch ends here with a local message and no request, and only equal
// entries go to the account. The old message and notice are removed first, so what is shown
// belongs to this attempt.
void PelquinProfile::updatePassword()
{
    if (updatePasswordDisabled())
        return;
    m_passwordError->clear();
    m_passwordError->hide();
    setNotice({});
    // The three fields keep their contents on a mismatch, so the user can correct one without
    // typing the others again.
    if (m_newPassword->text() != m_confirmation->text()) {
        m_passwordError->setText(QString::fromUtf8(PelquinAuthenticationModel::passwordsDiffer));
        m_passwordError->show();
        return;
    }
    const QPointer<PelquinProfile> self(this);
    m_account.changePassword(m_currentPassword->text(), m_newPassword->text(), [self](bool ok) {
        // After a failure the passwords stay in place for another try; they are cleared only once
        // the change has succeeded.
        if (!self || !ok)
            return;
        self->m_currentPassword->clear();
        self->m_newPassword->clear();
        self->m_confirmation->clear();
        self->setNotice(QStringLiteral("Пароль обновлён. На других устройствах потребуется войти заново."));
    });
}
