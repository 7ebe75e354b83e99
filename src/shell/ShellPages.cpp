#include "shell/ShellPages.h"

#include "shell/PelquinStatistics.h"
#include "shell/ShellLook.h"
#include "style/PelquinButtons.h"

#include <QVBoxLayout>

namespace ShellPages {

namespace {

QWidget *pending(const QString &title, QWidget *parent)
{
    auto *page = new QWidget(parent);
    auto *layout = new QVBoxLayout(page);
    layout->addWidget(new ShellLabel(title, 16, QFont::DemiBold, ShellLook::Ink::primary, page));
    layout->addStretch(1);
    return page;
}

} // namespace

QWidget *authentication(PelquinAccount &, bool compact, std::function<void()>, std::function<void()> onSkip, QWidget *parent)
{
    auto *page = new QWidget(parent);
    page->setObjectName(QStringLiteral("authentication"));
    auto *layout = new QVBoxLayout(page);
    layout->addStretch(1);
    layout->addWidget(new PelquinBrand(page), 0, Qt::AlignHCenter);
    auto *skip = new PelquinSecondaryButton(compact ? QStringLiteral("Продолжить без входа") : QStringLiteral("Попробовать без аккаунта"), page);
    skip->setObjectName(QStringLiteral("skip"));
    QObject::connect(skip, &QPushButton::clicked, page, [onSkip] { onSkip(); });
    layout->addWidget(skip, 0, Qt::AlignHCenter);
    layout->addStretch(1);
    return page;
}

QWidget *statistics(PelquinActivity &activity, PelquinAccount &account, std::function<void()> onStart, QWidget *parent)
{
    return new PelquinStatistics(activity, account, std::move(onStart), parent);
}

QWidget *accountPage(PelquinAccount &, std::function<void()>, std::function<void()>, QWidget *parent)
{
    return pending(QStringLiteral("Аккаунт"), parent);
}

} // namespace ShellPages
