#pragma once

#include <QWidget>

#include <functional>

class PelquinAccount;
class PelquinActivity;

namespace pelquin {
class Clock;
} // namespace pelquin

// The pages the workspace shows that are built on their own: the sign-in
// screen, the statistics and the account page.
namespace ShellPages {

QWidget *authentication(PelquinAccount &account, pelquin::Clock &clock, bool compact, std::function<void()> onComplete,
                        std::function<void()> onSkip, QWidget *parent = nullptr);
QWidget *statistics(PelquinActivity &activity, PelquinAccount &account, std::function<void()> onStart,
                    QWidget *parent = nullptr);
// onLogout runs once the account's sign-out has finished.
QWidget *accountPage(PelquinAccount &account, std::function<void()> onSignIn, std::function<void()> onLogout,
                     QWidget *parent = nullptr);

} // namespace ShellPages
