#pragma once

#include <QWidget>

#include <functional>

class PelquinAccount;
class PelquinMessageRow;
class PelquinSecondaryButton;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

// The signed-in user's page: who is signed in, renaming, the password
// change (for accounts that have a password), what the account stores, and
// signing out. Every failure of the backend shows as the account's message;
// the page's own message is the password form's mismatch.
//
// Answers of the account that come after the page has gone are dropped.
//
// Child object names for tests: "avatar", "userName", "userEmail", "name",
// "save", "passwordToggle", "passwordGroup", "currentPassword",
// "newPassword", "confirmation", "updatePassword", "passwordError", "error",
// "notice", "logout".
class PelquinProfile : public QWidget
{
    Q_OBJECT

public:
    // onLogout runs when the user asks to sign out.
    PelquinProfile(PelquinAccount &account, std::function<void()> onLogout, QWidget *parent = nullptr);
    ~PelquinProfile() override;

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void build();
    void refresh();
    void save();
    void updatePassword();
    bool saveDisabled() const;
    bool updatePasswordDisabled() const;
    void setNotice(const QString &notice);

    PelquinAccount &m_account;
    std::function<void()> m_onLogout;

    QLabel *m_avatar = nullptr;
    QLabel *m_userName = nullptr;
    QLabel *m_userEmail = nullptr;
    QLineEdit *m_name = nullptr;
    QPushButton *m_save = nullptr;
    QWidget *m_passwordSection = nullptr;
    QToolButton *m_passwordToggle = nullptr;
    QWidget *m_passwordGroup = nullptr;
    QLineEdit *m_currentPassword = nullptr;
    QLineEdit *m_newPassword = nullptr;
    QLineEdit *m_confirmation = nullptr;
    QPushButton *m_updatePassword = nullptr;
    QLabel *m_passwordError = nullptr;
    QLabel *m_error = nullptr;
    PelquinMessageRow *m_notice = nullptr;
    QLabel *m_note = nullptr;
    PelquinSecondaryButton *m_logout = nullptr;
};
