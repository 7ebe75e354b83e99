#pragma once

#include <QString>
#include <QWidget>

#include <functional>

class PelquinAccount;
class PelquinProfile;
class QLabel;

// The account destination's page: the profile while a user is signed in,
// otherwise a short prompt whose button asks the workspace to open the
// sign-in sheet. It follows the account's user: a session that ends while
// the page is shown turns it into the prompt, a sign-in into the profile
// (a new one each time, so its form starts afresh).
//
// Signing out from the profile waits for the account's sign-out and then
// calls onLogout; that happens even when the page has gone meanwhile, and
// touches nothing of the page.
class PelquinAccountPage : public QWidget
{
    Q_OBJECT

public:
    PelquinAccountPage(PelquinAccount &account, std::function<void()> onSignIn, std::function<void()> onLogout,
                       QWidget *parent = nullptr);
    ~PelquinAccountPage() override;

    // The profile shown now, or null while the prompt shows.
    PelquinProfile *profile() const { return m_profile; }
    QWidget *prompt() const { return m_prompt; }

protected:
    void changeEvent(QEvent *event) override;

private:
    void follow();
    QWidget *buildPrompt();
    void applyColours();

    PelquinAccount &m_account;
    std::function<void()> m_onSignIn;
    std::function<void()> m_onLogout;
    QWidget *m_prompt = nullptr;
    QLabel *m_promptIcon = nullptr; // drawn in the secondary ink, again on each palette change
    PelquinProfile *m_profile = nullptr;
    QString m_profileUser; // the id of the user the profile was made for
};
