/*
 * Builds the sign-in screen's widgets once and then copies the state of the model and the account
 * into them whenever either reports a change. Typing and clicks go to the model's setters and
 * actions; the signals that come back run refresh(), which sets texts, visibility, enabled states
 * and the link buttons from scratch. A timer on the model's clock redraws the resend countdown
 * between those signals while a code is awaited. The model must exist before build(), which
 * connects widgets to it, and the timer before the first refresh(), which may start it. Showing
 * and hiding the screen is passed on to the model as well.
 */
#include "shell/PelquinAuthentication.h"

#include "account/AccountTexts.h"
#include "account/PelquinAccount.h"
#include "platform/Clock.h"
#include "shell/PelquinFormParts.h"
#include "shell/ShellLook.h"
#include "style/PelquinButtons.h"
#include "style/PelquinPalette.h"
#include "style/PelquinSymbols.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QShowEvent>
#include <QVBoxLayout>

namespace {

using Mode = PelquinAuthenticationModel::Mode;
using Field = PelquinAuthenticationModel::Field;

constexpr int columnWidth = 384;

// One sign-in choice: a 50 px high rounded tile with the title centred and
// the provider's mark at the leading edge.
class SignInChoice : public QAbstractButton
{
public:
    // The title serves both as the button text, which sizeHint and paintEvent read back, and as
    // the name given to screen readers. The mark itself is painted and has no text of its own.
    SignInChoice(const QString &title, QString symbol, bool tinted, QWidget *parent)
        : QAbstractButton(parent)
        , m_symbol(std::move(symbol))
        , m_tinted(tinted)
    {
        setText(title);
        setAccessibleName(title);
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setFixedHeight(50);
        QFont f = font();
        f.setPixelSize(15);
        f.setWeight(QFont::Medium);
        setFont(f);
    }

    QSize sizeHint() const override
    {
        // The title is centred over the whole tile, so the room for the mark (17 margin, 22 icon,
        // 12 gap) is reserved on both sides, or a long title would run into it. A title 150 px
        // wide asks for 150 + 2 * 51 = 252 px.
        return {QFontMetrics(font()).horizontalAdvance(text()) + 2 * (17 + 22 + 12), 50};
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QPalette pal = palette();
        // The half pixel inset puts the centre of the 1 px pen in the middle of a pixel row, which
        // keeps the antialiased border sharp and inside the widget.
        const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        p.setPen(QPen(PelquinPalette::line(pal), 1));
        p.setBrush(PelquinPalette::inset(pal));
        if (isDown())
            p.setBrush(PelquinPalette::line(pal));
        p.drawRoundedRect(frame, 12, 12);

        // A widget inside a disabled parent also counts as disabled, so disabling the group of
        // choices greys its tiles without touching each of them.
        const bool available = isEnabled();
        const QColor ink = available ? pal.color(QPalette::WindowText) : PelquinPalette::secondary(pal);
        // The e-mail mark is drawn in the link colour; an unavailable
        // choice draws its mark in grey.
        QColor mark = m_tinted ? PelquinPalette::link(pal) : ink;
        if (!available) {
            // qGray weighs the channels as (11 r + 16 g + 5 b) / 32, so the grey keeps roughly the
            // brightness of the colour: pure blue (0, 0, 255) becomes 1275 / 32 = 39. The alpha is
            // carried over unchanged.
            const int grey = qGray(mark.rgb());
            mark = QColor(grey, grey, grey, mark.alpha());
        }
        // With the fixed height of 50 the box starts at y = (50 - 22) / 2 = 14. The symbol is
        // drawn 1 px inside it, in a 20 px square.
        const QRectF iconBox(17, (height() - 22) / 2.0, 22, 22);
        PelquinSymbols::draw(p, m_symbol, iconBox.adjusted(1, 1, -1, -1), mark, PelquinSymbols::Style::Library);

        p.setPen(ink);
        p.setFont(font());
        p.drawText(rect(), Qt::AlignCenter, text());
        if (hasFocus()) {
            QColor ring = PelquinPalette::link(pal);
            ring.setAlphaF(0.6);
            p.setPen(QPen(ring, 2));
            // The brush still holds the tile's fill here; left set, it would paint over the mark
            // and the title already drawn.
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(frame.adjusted(1, 1, -1, -1), 11, 11);
        }
    }

private:
    QString m_symbol;
    bool m_tinted;
};

} // namespace

// Passes the system clock on to the constructor below, which does all the work.
PelquinAuthentication::PelquinAuthentication(PelquinAccount &account, bool compact, bool startWithRegistration,
                                             std::function<void()> onComplete, std::function<void()> onSkip,
                                             QWidget *parent)
    : PelquinAuthentication(account, pelquin::Clock::system(), compact, startWithRegistration, std::move(onComplete),
                            std::move(onSkip), parent)
{
}

// The two callbacks part ways: onSkip stays here for the skip buttons, while onComplete is handed
// to the model. The closing refresh() is needed because build() leaves the title, the submit label
// and the visibility of most parts unset, and the signals connected before it report only later
// changes.
PelquinAuthentication::PelquinAuthentication(PelquinAccount &account, pelquin::Clock &clock, bool compact,
                                             bool startWithRegistration, std::function<void()> onComplete,
                                             std::function<void()> onSkip, QWidget *parent)
    : QWidget(parent)
    , m_compact(compact)
    , m_onSkip(std::move(onSkip))
    , m_model(new PelquinAuthenticationModel(account, clock, startWithRegistration, this))
{
    setObjectName(QStringLiteral("PelquinAuthentication"));
    m_model->onComplete = std::move(onComplete);
    build();
    // Only created here; refreshLinks() starts it with a period of one second when a code step is
    // shown. The callback touches nothing but the two resend widgets, so a tick costs no full
    // refresh.
    m_resendTick = m_model->clock().makeTimer([this] { refreshResend(); }, true);

    connect(m_model, &PelquinAuthenticationModel::changed, this, &PelquinAuthentication::refresh);
    connect(m_model, &PelquinAuthenticationModel::focusRequested, this, &PelquinAuthentication::focusField);
    connect(&account, &PelquinAccount::isBusyChanged, this, &PelquinAuthentication::refresh);
    connect(&account, &PelquinAccount::errorMessageChanged, this, &PelquinAuthentication::refresh);
    connect(&account, &PelquinAccount::isWaitingForBrowserChanged, this, &PelquinAuthentication::refresh);
    refresh();
}

PelquinAuthentication::~PelquinAuthentication()
{
    // Going away clears the secrets and the account's message, as hiding does.
    disconnect(m_model, nullptr, this, nullptr);
    // Both connections are cut before hidden() is called, so that a signal it causes cannot run
    // refresh() on a screen being taken apart. The model is a child of this widget and is still
    // alive in this body, as children are deleted later, in the QWidget destructor.
    disconnect(&m_model->account(), nullptr, this, nullptr);
    // A screen hidden earlier has already told the model through hideEvent. One still visible must
    // do so here, because once the QWidget destructor runs, our hideEvent override is no longer
    // reached.
    if (isVisible())
        m_model->hidden();
}

QString PelquinAuthentication::skipText() const
{
    return m_compact ? QStringLiteral("Продолжить без входа") : QStringLiteral("Попробовать без аккаунта");
}

int PelquinAuthentication::stackSpacing() const
{
    return m_compact ? 20 : 26;
}

// Creates the fixed widgets, with their order on the screen decided by the order of the calls. The
// form and the choices both exist from the start and refresh() shows one or the other, so
// refresh() may use any of these pointers without a null check.
void PelquinAuthentication::build()
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    // The content follows the width of the viewport, which lets the texts wrap and the column stay
    // centred. When the window is too low for the content, it scrolls vertically instead of being
    // squeezed.
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outer->addWidget(m_scroll);

    m_content = new QWidget;
    m_content->setObjectName(QStringLiteral("content"));
    auto *stack = new QVBoxLayout(m_content);
    stack->setContentsMargins(28, 28, 28, 28);
    stack->setSpacing(stackSpacing());
    // This stretch and the equal one after the skip button share the spare height, which centres
    // the stack vertically.
    stack->addStretch(1);

    m_brand = new PelquinBrand(m_content);
    stack->addWidget(m_brand, 0, Qt::AlignHCenter);

    // The form column: up to 384 px wide, centred.
    auto *column = new QWidget(m_content);
    column->setObjectName(QStringLiteral("column"));
    column->setMaximumWidth(columnWidth);
    column->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto *columnLayout = new QVBoxLayout(column);
    columnLayout->setContentsMargins(0, 0, 0, 0);
    columnLayout->setSpacing(16);

    auto *header = new QVBoxLayout;
    header->setSpacing(8);
    m_title = plainLabel({}, column);
    m_title->setObjectName(QStringLiteral("title"));
    m_title->setWordWrap(true);
    m_title->setAccessibleDescription(QStringLiteral("Заголовок"));
    m_instructions = new ShellLabel({}, 13, QFont::Normal, ShellLook::Ink::secondary, column);
    m_instructions->setObjectName(QStringLiteral("instructions"));
    m_instructions->setWordWrap(true);
    header->addWidget(m_title);
    header->addWidget(m_instructions);
    columnLayout->addLayout(header);

    // The box comes back without a parent; adding it to the layout makes the column its owner.
    m_choices = buildChoices();
    columnLayout->addWidget(m_choices);

    m_form = new QWidget(column);
    auto *form = new QVBoxLayout(m_form);
    form->setContentsMargins(0, 0, 0, 0);
    form->setSpacing(16);
    auto *inputs = new QVBoxLayout;
    inputs->setSpacing(12);
    // The rows stand in screen order. That order exists only here and in the layout, since
    // m_fields is a hash and iterates in no particular order. A new field needs a row here, a case
    // in the switch below and a sync() line in refresh().
    const struct
    {
        Field field;
        const char *name;
        const char *label;
        const char *placeholder;
        bool secret;
    } inputTable[] = {
        {Field::name, "field.name", "Имя", "Как к вам обращаться", false},
        {Field::code, "field.code", "Код из письма", "6 цифр", false},
        {Field::email, "field.email", "Электронная почта", "name@example.com", false},
        {Field::password, "field.password", "Пароль", "Ваш пароль", true},
        {Field::confirmation, "field.confirmation", "Повторите пароль", "Ещё раз", true},
    };
    for (const auto &row : inputTable) {
        auto *field =
            new PelquinFormField(QString::fromUtf8(row.label), QString::fromUtf8(row.placeholder), row.secret, m_form);
        field->setObjectName(QString::fromLatin1(row.name));
        // The enum value is stored as an int; refresh() casts the key back to Field to ask whether
        // the current step shows it.
        m_fields.insert(int(row.field), field);
        inputs->addWidget(field);
        QLineEdit *edit = field->input();
        // Enter in a field calls submit() directly, not through the submit button, so the button's
        // disabled state does not hold it back.
        connect(edit, &QLineEdit::returnPressed, m_model, &PelquinAuthenticationModel::submit);
        const Field which = row.field;
        // textEdited is sent for the user's edits but not for setText, so the texts refresh()
        // writes into the inputs do not come back to the model as typing. The field is captured by
        // value because the table is gone once build() returns.
        connect(edit, &QLineEdit::textEdited, this, [this, which](const QString &text) {
            switch (which) {
            case Field::name:
                m_model->setName(text);
                break;
            case Field::email:
                m_model->setEmail(text);
                break;
            case Field::password:
                m_model->setPassword(text);
                break;
            case Field::confirmation:
                m_model->setConfirmation(text);
                break;
            case Field::code:
                m_model->setCode(text);
                break;
            case Field::none:
                break;
            }
        });
    }
    // The code reads as spaced digits (the system font's digits are of equal width).
    QFont codeFont = fieldWidget(Field::code)->input()->font();
    codeFont.setLetterSpacing(QFont::AbsoluteSpacing, 2);
    fieldWidget(Field::code)->input()->setFont(codeFont);
    form->addLayout(inputs);

    m_submit = new PelquinPrimaryButton({}, m_form);
    m_submit->setObjectName(QStringLiteral("submit"));
    m_submit->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(m_submit, &QPushButton::clicked, m_model, &PelquinAuthenticationModel::submit);
    form->addWidget(m_submit);
    // The spinner is a child of the button but in no layout; refresh() places it by hand beside
    // the waiting text.
    m_submitSpinner = new PelquinSpinner(m_model->clock(), 14, m_submit);
    m_submitSpinner->setObjectName(QStringLiteral("submitSpinner"));
    m_submitSpinner->setColour(Qt::white);
    m_submitSpinner->hide();

    m_links = new QWidget(m_form);
    m_links->setObjectName(QStringLiteral("links"));
    m_linksLayout = new QVBoxLayout(m_links);
    m_linksLayout->setContentsMargins(0, 0, 0, 0);
    m_linksLayout->setSpacing(10);
    // The countdown and the resend link share one place: refreshResend() shows one or the other.
    // The buttons made by refreshLinks() are appended to the same layout and so stand below them.
    m_resendCountdown = new ShellLabel({}, 12, QFont::Normal, ShellLook::Ink::secondary, m_links);
    m_resendCountdown->setObjectName(QStringLiteral("resend"));
    m_linksLayout->addWidget(m_resendCountdown);
    m_resendLink = new PelquinLinkButton(QStringLiteral("Отправить код ещё раз"), 12, m_links);
    m_resendLink->setObjectName(QStringLiteral("resendLink"));
    connect(m_resendLink, &QPushButton::clicked, m_model, &PelquinAuthenticationModel::resend);
    m_linksLayout->addWidget(m_resendLink);
    form->addWidget(m_links);
    columnLayout->addWidget(m_form);

    m_error = new PelquinMessageRow(PelquinMessageRow::Kind::error, 13, column);
    m_error->setObjectName(QStringLiteral("error"));
    columnLayout->addWidget(m_error);
    m_notice = new PelquinMessageRow(PelquinMessageRow::Kind::notice, 13, column);
    m_notice->setObjectName(QStringLiteral("notice"));
    columnLayout->addWidget(m_notice);

    auto *centred = new QHBoxLayout;
    // The column takes the width first, up to its maximum, and the side stretches get what is
    // left. In a viewport 600 px wide the margins leave 544, the column takes 384 and each side
    // gets 80; in a narrow sheet the column shrinks and the sides get nothing.
    centred->setContentsMargins(0, 0, 0, 0);
    centred->addStretch(0);
    centred->addWidget(column, 1);
    centred->addStretch(0);
    stack->addLayout(centred);

    m_skip = new PelquinLinkButton(skipText(), 13, m_content);
    m_skip->setObjectName(QStringLiteral("skip"));
    connect(m_skip, &QPushButton::clicked, this, [this] {
        // The action may close this screen: it runs from a copy.
        if (const std::function<void()> skip = m_onSkip)
            skip();
    });
    stack->addWidget(m_skip, 0, Qt::AlignHCenter);
    stack->addStretch(1);

    // The scroll area becomes the owner of the content here. The colours follow last because
    // applyColours() uses both the viewport and the content.
    m_scroll->setWidget(m_content);
    applyColours();
}

// Stacks everything the choosing step can show: the tiles, the text and button for a missing
// server, the spinner and the browser wait. They are all created here, and refresh() decides which
// are visible.
QWidget *PelquinAuthentication::buildChoices()
{
    auto *box = new QWidget;
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);

    auto *buttons = new QWidget(box);
    buttons->setObjectName(QStringLiteral("choices"));
    m_choiceGroup = buttons;
    auto *buttonsLayout = new QVBoxLayout(buttons);
    buttonsLayout->setContentsMargins(0, 0, 0, 0);
    buttonsLayout->setSpacing(10);
    auto *google = new SignInChoice(QStringLiteral("Продолжить с Google"), QStringLiteral("globe"), false, buttons);
    google->setObjectName(QStringLiteral("choice.google"));
    connect(google, &QAbstractButton::clicked, this, [this] { m_model->signIn(PelquinAuthProvider::google); });
    auto *email = new SignInChoice(QStringLiteral("Продолжить по почте"), QStringLiteral("envelope"), true, buttons);
    email->setObjectName(QStringLiteral("choice.email"));
    // E-mail signs nobody in yet: it only moves the model to the e-mail form. The other two
    // choices start a sign-in at once.
    connect(email, &QAbstractButton::clicked, this, [this] { m_model->switchTo(Mode::email); });
    auto *telegram =
        new SignInChoice(QStringLiteral("Продолжить с Telegram"), QStringLiteral("paperplane.fill"), false, buttons);
    telegram->setObjectName(QStringLiteral("choice.telegram"));
    connect(telegram, &QAbstractButton::clicked, this, [this] { m_model->signIn(PelquinAuthProvider::telegram); });
    // The positions matter: refresh() addresses index 2 as the Telegram choice.
    m_choiceButtons[0] = google;
    m_choiceButtons[1] = email;
    m_choiceButtons[2] = telegram;
    for (QWidget *b : m_choiceButtons)
        buttonsLayout->addWidget(b);
    layout->addWidget(buttons);

    // Without an account server the choices cannot work: said before the
    // user tries one, with the way on without an account as the one button.
    m_unavailable = new ShellLabel(QString::fromUtf8(AccountTexts::notConfigured), 13, QFont::Normal,
                                   ShellLook::Ink::secondary, box);
    m_unavailable->setObjectName(QStringLiteral("backendUnavailable"));
    m_unavailable->setWordWrap(true);
    m_unavailable->setAlignment(Qt::AlignHCenter);
    layout->addWidget(m_unavailable);
    m_skipPrimary = new PelquinPrimaryButton(skipText(), box);
    m_skipPrimary->setObjectName(QStringLiteral("skipPrimary"));
    m_skipPrimary->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Works like the other skip button, from a copy of the callback. An empty callback makes the
    // click do nothing.
    connect(m_skipPrimary, &QPushButton::clicked, this, [this] {
        if (const std::function<void()> skip = m_onSkip)
            skip();
    });
    layout->addWidget(m_skipPrimary);

    m_choicesSpinner = new PelquinSpinner(m_model->clock(), 16, box);
    m_choicesSpinner->setObjectName(QStringLiteral("choicesSpinner"));
    m_choicesSpinner->setAccessibleName(QStringLiteral("Открываем окно входа"));
    layout->addWidget(m_choicesSpinner, 0, Qt::AlignHCenter);

    // While the browser sign-in waits: what to do there, and a way out.
    m_browserWait = new QWidget(box);
    m_browserWait->setObjectName(QStringLiteral("browserWait"));
    auto *wait = new QVBoxLayout(m_browserWait);
    wait->setContentsMargins(0, 0, 0, 0);
    wait->setSpacing(6);
    auto *waitText = new ShellLabel(QStringLiteral("Завершите вход в открывшемся окне браузера."), 13, QFont::Normal,
                                    ShellLook::Ink::secondary, m_browserWait);
    waitText->setObjectName(QStringLiteral("browserWaitText"));
    waitText->setWordWrap(true);
    waitText->setAlignment(Qt::AlignHCenter);
    wait->addWidget(waitText);
    // The wait box is a sibling of the choice group, not inside it, so this button can still be
    // clicked while the group is disabled for a busy account.
    auto *cancel = new PelquinLinkButton(QStringLiteral("Отменить вход через браузер"), 12, m_browserWait);
    cancel->setObjectName(QStringLiteral("cancelBrowser"));
    connect(cancel, &QPushButton::clicked, m_model, &PelquinAuthenticationModel::cancelBrowserSignIn);
    wait->addWidget(cancel, 0, Qt::AlignHCenter);
    layout->addWidget(m_browserWait);
    return box;
}

// Gives null for a value without a row in the table, such as Field::none. focusField() checks for
// that; refresh() asks only for fields the table has.
PelquinFormField *PelquinAuthentication::fieldWidget(Field field) const
{
    return m_fields.value(int(field));
}

void PelquinAuthentication::applyColours()
{
    // Judged by the application's palette: our own Window colour, set here
    // before, would keep a switch between light and dark from showing.
    const QColor wanted = PelquinPalette::canvas(QApplication::palette(this));
    for (QWidget *w : {static_cast<QWidget *>(this), m_scroll->viewport(), m_content}) {
        w->setAutoFillBackground(true);
        // This test also ends a recursion: setPalette on this widget sends a PaletteChange,
        // changeEvent calls back in here, and the inner call finds the colour already in place and
        // moves on.
        if (w->palette().color(QPalette::Window) == wanted)
            continue;
        QPalette canvas = w->palette();
        canvas.setColor(QPalette::Window, wanted);
        w->setPalette(canvas);
    }
}

void PelquinAuthentication::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // The application's palette changed (light and dark): take the colours
    // of the new appearance. Our own setPalette calls change nothing more.
    if (event->type() == QEvent::ApplicationPaletteChange || event->type() == QEvent::PaletteChange)
        applyColours();
}

void PelquinAuthentication::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Spontaneous events come from the window system, for example when the window is minimised and
    // restored. They are left out here and in hideEvent, so minimising does not count as leaving
    // the screen and does not clear what was typed.
    if (!event->spontaneous())
        m_model->shown();
}

void PelquinAuthentication::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    if (!event->spontaneous()) {
        // Nobody sees the countdown now. The next refresh() on a code step starts the timer again
        // through refreshLinks().
        m_resendTick->stop();
        m_model->hidden();
    }
}

void PelquinAuthentication::focusField(Field field)
{
    // isVisibleTo asks whether the field would show if this screen did, so focus can be set before
    // the screen is on display. A field that the current step hides is passed over.
    if (PelquinFormField *widget = fieldWidget(field); widget && widget->isVisibleTo(this))
        widget->input()->setFocus(Qt::OtherFocusReason);
}

// Safe to run at any time and as often as signals arrive: it derives everything from the model and
// the account, and keeps only the busy state and the focus from one run to the next.
void PelquinAuthentication::refresh()
{
    const PelquinAuthenticationModel &model = *m_model;
    const bool busy = m_model->account().isBusy();
    // Disabled inputs lose the focus while the account works; it comes back
    // to where it was when the answer has come.
    if (busy && !m_wasBusy)
        m_focusBeforeBusy = QApplication::focusWidget();
    // Must be worked out before m_wasBusy is overwritten; it is true for the single refresh in
    // which the account stops being busy.
    const bool answered = m_wasBusy && !busy;
    m_wasBusy = busy;
    const bool choosing = model.mode() == Mode::choose;

    m_title->setText(model.title());
    setPixelFont(m_title, choosing ? 35 : 28, QFont::DemiBold);
    QFont titleFont = m_title->font();
    titleFont.setLetterSpacing(QFont::AbsoluteSpacing, -0.9);
    m_title->setFont(titleFont);
    const Qt::Alignment headerAlignment = choosing ? Qt::AlignHCenter : Qt::AlignLeft;
    m_title->setAlignment(headerAlignment);
    m_instructions->setAlignment(headerAlignment);
    const QString instructions = model.instructions();
    m_instructions->setText(instructions);
    m_instructions->setVisible(!instructions.isEmpty());

    m_choices->setVisible(choosing);
    m_form->setVisible(!choosing);
    const bool backend = m_model->account().apiOrigin().has_value();
    m_unavailable->setVisible(choosing && !backend);
    // This button sits inside the choices box, so it is seen only on the choosing step, where it
    // replaces the ordinary skip button when there is no server.
    m_skipPrimary->setVisible(!backend);
    m_skip->setVisible(backend);
    if (choosing) {
        m_choiceGroup->setEnabled(!busy && backend);
        // Telegram needs more than a server: the options must have arrived and list it as a
        // provider. Until then it stays grey while the other two can be used. Enabling it inside a
        // disabled group has no effect until the group is enabled too.
        m_choiceButtons[2]->setEnabled(backend && model.options().has_value()
                                       && model.options()->providers.contains(rawValue(PelquinAuthProvider::telegram)));
        for (QWidget *b : m_choiceButtons)
            b->update();
        m_choicesSpinner->setVisible(busy);
        m_browserWait->setVisible(m_model->account().isWaitingForBrowser());
    } else {
        const QList<Field> shown = model.fields();
        for (auto it = m_fields.constBegin(); it != m_fields.constEnd(); ++it) {
            PelquinFormField *field = it.value();
            field->setVisible(shown.contains(Field(it.key())));
            field->setEnabled(!busy);
        }
        const bool newPassword = model.newPasswordStep();
        PelquinFormField *password = fieldWidget(Field::password);
        password->setLabel(model.mode() == Mode::reset ? QStringLiteral("Новый пароль") : QStringLiteral("Пароль"));
        password->input()->setPlaceholderText(newPassword ? QStringLiteral("Не менее 10 символов")
                                                          : QStringLiteral("Ваш пароль"));
        const auto sync = [](PelquinFormField *field, const QString &text) {
            // Writing the same text again would still move the cursor to the end, so a letter
            // typed in the middle of a name would throw the user out of place. The text differs
            // when the model has changed it, as when it clears the secrets.
            if (field->input()->text() != text)
                field->input()->setText(text);
        };
        sync(fieldWidget(Field::name), model.name());
        sync(fieldWidget(Field::email), model.email());
        sync(password, model.password());
        sync(fieldWidget(Field::confirmation), model.confirmation());
        sync(fieldWidget(Field::code), model.code());

        m_submit->setEnabled(!model.submitDisabled());
        if (busy) {
            const QString waiting = QStringLiteral("Подождите…");
            // The leading spaces make room for the spinner. They count in the text width, so the
            // spinner lands on them at the left end of the centred text: a button 384 px wide with
            // a text of 100 puts it at x = (384 - 100) / 2 = 142. The position never falls below
            // 8.
            m_submit->setText(QStringLiteral("      ") + waiting);
            const int textWidth = QFontMetrics(m_submit->font()).horizontalAdvance(m_submit->text());
            m_submitSpinner->move(qMax(8, (m_submit->width() - textWidth) / 2),
                                  (m_submit->height() - m_submitSpinner->height()) / 2);
            m_submitSpinner->show();
        } else {
            m_submit->setText(model.submitLabel());
            m_submitSpinner->hide();
        }
        refreshLinks();
    }

    m_error->setMessage(model.errorText());
    m_notice->setMessage(model.notice().value_or(QString()));
    m_skip->setEnabled(!busy);
    // Runs last, when the inputs are enabled again, since a disabled widget cannot take the focus.
    // The pointer is null if the widget was deleted meanwhile, the visibility test drops a field
    // of a step already left, and the ancestor test drops widgets outside this screen. Focus that
    // has gone elsewhere, for instance through focusField(), is not taken away.
    if (answered && m_focusBeforeBusy && m_focusBeforeBusy->isVisible() && m_focusBeforeBusy->isEnabled() &&
        isAncestorOf(m_focusBeforeBusy) && !QApplication::focusWidget())
        m_focusBeforeBusy->setFocus(Qt::OtherFocusReason);
}

void PelquinAuthentication::refreshLinks()
{
    const QList<PelquinAuthenticationModel::Link> links = m_model->links();
    // The buttons are remade only when the list differs from the one they were made for. An
    // unchanged list keeps its widgets, and with them the keyboard focus, through the many
    // refreshes.
    if (links != m_shownLinks || m_linkButtons.size() != links.size()) {
        qDeleteAll(m_linkButtons);
        m_linkButtons.clear();
        for (const auto &link : links) {
            auto *button = new PelquinLinkButton(link.text, 12, m_links);
            button->setObjectName(QStringLiteral("link"));
            // The link belongs to a list local to this call, so the click handler keeps its own
            // copy of the target.
            const Mode target = link.target;
            connect(button, &QPushButton::clicked, m_model, [this, target] { m_model->switchTo(target); });
            m_linksLayout->addWidget(button, 0, Qt::AlignLeft);
            m_linkButtons.append(button);
        }
        m_shownLinks = links;
    }
    // Done outside the rebuild, because the busy state changes while the list of links stays the
    // same.
    for (PelquinLinkButton *button : std::as_const(m_linkButtons))
        button->setEnabled(!m_model->account().isBusy());
    m_resendLink->setEnabled(!m_model->account().isBusy());

    if (m_model->codeStep()) {
        // Starting a timer that already runs would begin its second anew, and a quick run of
        // refreshes could then hold back the tick.
        if (!m_resendTick->isActive())
            m_resendTick->start(std::chrono::seconds(1));
    } else {
        m_resendTick->stop();
    }
    // Shows the right state at once rather than after the first tick.
    refreshResend();
}

// On a code step exactly one of the two is visible: the countdown while the model gives a text for
// it, the link once that text is empty. On other steps both are hidden. The timer calls this too,
// which is how the link appears when the wait runs out without any signal.
void PelquinAuthentication::refreshResend()
{
    const bool codeStep = m_model->codeStep();
    const QString countdown = m_model->resendCountdownText();
    m_resendCountdown->setText(countdown);
    m_resendCountdown->setVisible(codeStep && !countdown.isEmpty());
    m_resendLink->setVisible(codeStep && countdown.isEmpty());
}
