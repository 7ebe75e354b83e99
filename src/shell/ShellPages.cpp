/*
 * Builds each page as its concrete widget and returns it as a plain QWidget, so callers need not
 * include the page classes. Callbacks are moved on into the page, and the parent is passed to its
 * constructor; with a null parent the caller has to delete the widget itself.
 */
#include "shell/ShellPages.h"

#include "shell/PelquinAccountPage.h"
#include "shell/PelquinAuthentication.h"
#include "shell/PelquinStatistics.h"

namespace ShellPages {

QWidget *authentication(PelquinAccount &account, pelquin::Clock &clock, bool compact, std::function<void()> onComplete,
                        std::function<void()> onSkip, QWidget *parent)
{
    // Both places open the screen at its first step, not at registration.
    return new PelquinAuthentication(account, clock, compact, false, std::move(onComplete), std::move(onSkip), parent);
}

QWidget *statistics(PelquinActivity &activity, PelquinAccount &account, std::function<void()> onStart, QWidget *parent)
{
    return new PelquinStatistics(activity, account, std::move(onStart), parent);
}

QWidget *accountPage(PelquinAccount &account, std::function<void()> onSignIn, std::function<void()> onLogout,
                     QWidget *parent)
{
    return new PelquinAccountPage(account, std::move(onSignIn), std::move(onLogout), parent);
}

} // namespace ShellPages
