/*
 * Supplies the labels, symbols, cards, dividers and wrapped texts that the shell's pages are built
 * from. The painted widgets ask for their colours at each paint; ShellLabel instead copies its ink
 * into its own palette and has to renew it when palettes change. ShellText wraps by itself:
 * heightForWidth() and paintEvent() both rely on lines(), so the height asked for and the text
 * drawn agree at the same width.
 */
#include "shell/ShellLook.h"

#include "style/PelquinPalette.h"
#include "style/PelquinSymbols.h"

#include <QApplication>
#include <QEvent>
#include <QPainter>

#include <algorithm>

namespace ShellLook {

QColor colour(Ink ink)
{
    switch (ink) {
    case Ink::secondary:
        return PelquinPalette::secondary();
    case Ink::link:
        return PelquinPalette::link();
    case Ink::white:
        return Qt::white;
    case Ink::primary:
        break;
    }
    return PelquinPalette::primary();
}

QFont font(double size, QFont::Weight weight, double tracking)
{
    QFont result = QApplication::font();
    // Rounds half up, so 12.5 becomes 13, and stays at 1 or more because setPixelSize() rejects
    // zero and negative sizes.
    result.setPixelSize(std::max(1, int(size + 0.5)));
    result.setWeight(weight);
    if (tracking != 0)
        result.setLetterSpacing(QFont::AbsoluteSpacing, tracking);
    return result;
}

} // namespace ShellLook

ShellLabel::ShellLabel(const QString &text, double size, QFont::Weight weight, ShellLook::Ink ink, QWidget *parent)
    : QLabel(parent), m_ink(ink)
{
    // Without this QLabel guesses the format, and a text that looks like markup would be rendered
    // as such.
    setTextFormat(Qt::PlainText);
    setText(text);
    setFont(ShellLook::font(size, weight));
    applyInk();
}

void ShellLabel::setInk(ShellLook::Ink ink)
{
    m_ink = ink;
    applyInk();
}

void ShellLabel::changeEvent(QEvent *event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::ApplicationPaletteChange || event->type() == QEvent::PaletteChange)
        applyInk();
}

void ShellLabel::applyInk()
{
    const QColor wanted = ShellLook::colour(m_ink);
    // Ends a loop: setPalette() below sends a PaletteChange, which comes back here through
    // changeEvent().
    if (palette().color(QPalette::WindowText) == wanted && palette().color(QPalette::Text) == wanted)
        return;
    QPalette ink = palette();
    ink.setColor(QPalette::WindowText, wanted);
    ink.setColor(QPalette::Text, wanted);
    setPalette(ink);
}

ShellSymbol::ShellSymbol(const QString &name, int symbolSize, int boxWidth, ShellLook::Ink ink, QWidget *parent)
    : QWidget(parent), m_name(name), m_symbolSize(symbolSize), m_boxWidth(boxWidth), m_ink(ink)
{
    setObjectName(QStringLiteral("symbol:") + name);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void ShellSymbol::setInk(ShellLook::Ink ink)
{
    m_ink = ink;
    update();
}

QSize ShellSymbol::sizeHint() const
{
    // A symbol of 14 in a box of 16 asks for 16 by 14 and is painted 1 px in from the left; a box
    // narrower than the symbol is widened to it.
    return {std::max(m_boxWidth, m_symbolSize), m_symbolSize};
}

void ShellSymbol::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QRectF box((width() - m_symbolSize) / 2.0, (height() - m_symbolSize) / 2.0, m_symbolSize, m_symbolSize);
    PelquinSymbols::draw(painter, m_name, box, ShellLook::colour(m_ink), PelquinSymbols::Style::Editor);
}

void ShellCard::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(PelquinPalette::inset(palette()));
    painter.drawRoundedRect(QRectF(rect()), 14, 14);
}

ShellDivider::ShellDivider(Qt::Orientation orientation, QWidget *parent, int length)
    : QWidget(parent)
{
    if (orientation == Qt::Horizontal) {
        setFixedHeight(1);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    } else {
        setFixedWidth(1);
        // With no length given the height stays free, and the layout stretches the line.
        if (length > 0)
            setFixedHeight(length);
    }
}

void ShellDivider::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), PelquinPalette::line());
}

ShellText::ShellText(double size, QFont::Weight weight, ShellLook::Ink ink, int maxLines, int lineGap, QWidget *parent)
    : QWidget(parent), m_font(ShellLook::font(size, weight)), m_ink(ink), m_maxLines(maxLines), m_gap(lineGap)
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Layouts call heightForWidth() only if the size policy says so.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void ShellText::setText(const QString &text)
{
    if (m_text == text)
        return;
    m_text = text;
    // The text is painted, not held by a label, so screen readers get it from here.
    setAccessibleName(text);
    updateGeometry();
    update();
}

int ShellText::lineHeight() const
{
    return QFontMetrics(m_font).height() + m_gap;
}

QStringList ShellText::lines(int width) const
{
    const QFontMetrics metrics(m_font);
    width = std::max(width, 1);
    QStringList result;
    bool cut = false;
    // Past maxLines + 1 lines the rest is cut anyway: stop wrapping there.
    const auto full = [&] { return m_maxLines > 0 && result.size() > m_maxLines; };
    // An empty text still gives one empty paragraph, hence one blank line and the height of one
    // line.
    const QStringList paragraphs = m_text.split(QLatin1Char('\n'));
    for (const QString &paragraph : paragraphs) {
        if (full())
            break;
        QString line;
        int start = 0;
        // Greedy: words while they fit; a word longer than the width breaks
        // where it must.
        const QStringList words = paragraph.split(QLatin1Char(' '));
        for (int w = 0; w < words.size(); ++w) {
            // start is the index of the current line's first word. That word is accepted at any
            // width; if it is too wide, the last loop elides it.
            const QString candidate = w == start ? words.at(w) : line + QLatin1Char(' ') + words.at(w);
            if (metrics.horizontalAdvance(candidate) <= width || w == start) {
                line = candidate;
                continue;
            }
            result << line;
            // The append after this loop then adds a line beyond the limit, which mid() drops.
            // With maxLines 2, wrapping stops at three lines and two are kept.
            if (full())
                break;
            line = words.at(w);
            start = w;
        }
        result << line;
    }
    if (m_maxLines > 0 && result.size() > m_maxLines) {
        result = result.mid(0, m_maxLines);
        cut = true;
    }
    for (int i = 0; i < result.size(); ++i) {
        QString &line = result[i];
        const bool last = i == result.size() - 1;
        if (last && cut)
            line = metrics.elidedText(line.isEmpty() ? QStringLiteral("…") : line + QStringLiteral(" …"),
                                      Qt::ElideRight, width);
        else if (metrics.horizontalAdvance(line) > width)
            line = metrics.elidedText(line, Qt::ElideRight, width);
    }
    return result;
}

int ShellText::heightForWidth(int width) const
{
    // The gap belongs between lines, so the last one is taken off: three lines of 16 px with a gap
    // of 4 need 3 * 20 - 4 = 56.
    return int(lines(width).size()) * lineHeight() - m_gap;
}

QSize ShellText::sizeHint() const
{
    const QFontMetrics metrics(m_font);
    constexpr int widestHint = 600;
    int widest = 0;
    for (const QString &paragraph : m_text.split(QLatin1Char('\n'))) {
        widest = std::max(widest, metrics.horizontalAdvance(paragraph));
        if (widest + 2 >= widestHint)
            break;
    }
    // Two spare pixels keep the widest paragraph on one line: 300 gives 302, while 900 is held to
    // 600 and wraps.
    const int width = std::min(widest + 2, widestHint);
    return {width, heightForWidth(width)};
}

QSize ShellText::minimumSizeHint() const
{
    return {60, lineHeight() - m_gap};
}

void ShellText::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // A new width can change the number of lines, so the layout is asked again, but only if the
    // height no longer fits.
    if (heightForWidth(width()) != height())
        updateGeometry();
}

void ShellText::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setFont(m_font);
    painter.setPen(ShellLook::colour(m_ink));
    const QStringList drawn = lines(width());
    const int step = lineHeight();
    const int height = QFontMetrics(m_font).height();
    for (int i = 0; i < drawn.size(); ++i)
        painter.drawText(QRect(0, i * step, width(), height), Qt::AlignLeft | Qt::AlignVCenter, drawn.at(i));
}
