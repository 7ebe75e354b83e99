#pragma once

#include "shell/PelquinAuthenticationModel.h"

#include <QHash>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class PelquinAccount;
class PelquinBrand;
class PelquinFormField;
class PelquinLinkButton;
class PelquinMessageRow;
class PelquinPrimaryButton;
class PelquinSpinner;
class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace pelquin {
class Clock;
class Timer;
} // namespace pelquin

// The sign-in and registration screen: the brand mark, the step's title and
// instructions, the sign-in choices or the step's form with its submit
// button and links, the error and notice rows, and the skip button. It
// fills the window on first run (compact false) or a sheet (compact true);
// the two differ only in spacing and the skip button's text. Its state and
// rules are PelquinAuthenticationModel's; this only shows them.
//
// Child widgets carry object names for tests: "title", "instructions",
// "choice.google", "choice.email", "choice.telegram", "field.name",
// "field.email", "field.password", "field.confirmation", "field.code",
// "submit", "links", "resend", "error", "notice", "skip", "browserWait",
// "cancelBrowser"; without an account server "backendUnavailable" and
// "skipPrimary" (in place of "skip").
class PelquinAuthentication : public QWidget
{
    Q_OBJECT

public:
    PelquinAuthentication(PelquinAccount &account, bool compact, bool startWithRegistration,
                          std::function<void()> onComplete, std::function<void()> onSkip, QWidget *parent = nullptr);
    // The same with the clock that times the resend countdown.
    PelquinAuthentication(PelquinAccount &account, pelquin::Clock &clock, bool compact, bool startWithRegistration,
                          std::function<void()> onComplete, std::function<void()> onSkip, QWidget *parent = nullptr);
    ~PelquinAuthentication() override;

    PelquinAuthenticationModel &model() { return *m_model; }
    // The spacing of the centred stack: 20 in the sheet, 26 full-window.
    int stackSpacing() const;

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    using Field = PelquinAuthenticationModel::Field;

    void build();
    QWidget *buildChoices();
    void refresh();
    void refreshLinks();
    void refreshResend();
    void applyColours();
    void focusField(Field field);
    // "Попробовать без аккаунта" full-window, "Продолжить без входа" in the sheet.
    QString skipText() const;
    PelquinFormField *fieldWidget(Field field) const;

    const bool m_compact;
    std::function<void()> m_onSkip;
    PelquinAuthenticationModel *m_model;

    QScrollArea *m_scroll = nullptr;
    QWidget *m_content = nullptr;
    PelquinBrand *m_brand = nullptr;
    QLabel *m_title = nullptr;
    QLabel *m_instructions = nullptr;
    QWidget *m_choices = nullptr;
    QWidget *m_choiceGroup = nullptr; // the three choices, disabled together while the account works
    QWidget *m_choiceButtons[3] = {};
    PelquinSpinner *m_choicesSpinner = nullptr;
    QWidget *m_browserWait = nullptr;
    QWidget *m_form = nullptr;
    QHash<int, PelquinFormField *> m_fields;
    PelquinPrimaryButton *m_submit = nullptr;
    PelquinSpinner *m_submitSpinner = nullptr;
    QWidget *m_links = nullptr;
    QVBoxLayout *m_linksLayout = nullptr;
    QLabel *m_resendCountdown = nullptr;
    PelquinLinkButton *m_resendLink = nullptr;
    QList<PelquinAuthenticationModel::Link> m_shownLinks;
    QList<PelquinLinkButton *> m_linkButtons;
    PelquinMessageRow *m_error = nullptr;
    PelquinMessageRow *m_notice = nullptr;
    PelquinLinkButton *m_skip = nullptr;
    QLabel *m_unavailable = nullptr;
    PelquinPrimaryButton *m_skipPrimary = nullptr;
    std::unique_ptr<pelquin::Timer> m_resendTick;
    bool m_wasBusy = false;
    QPointer<QWidget> m_focusBeforeBusy;
};
