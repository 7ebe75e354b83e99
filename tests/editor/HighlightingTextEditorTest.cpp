#include "editor/HighlightingTextEditor.h"

#include "common/ImageDifference.h"
#include "editor/ShownAsDrawnAfresh.h"
#include "common/ManualClock.h"
#include "core/Graphemes.h"
#include "core/SpeechTextAlignment.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QPaintEvent>
#include <QPainter>
#include <QClipboard>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QRandomGenerator>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include <functional>
#include "common/TestSupport.h"

namespace {

struct StyledSpan
{
    int start;
    int end;
    bool operator==(const StyledSpan &) const = default;
};

std::ostream &operator<<(std::ostream &os, const StyledSpan &s)
{
    return os << "[" << s.start << "," << s.end << ")";
}

// Document spans (UTF-16) whose layout format matches `pick`, adjacent
// pieces across blocks merged when only the paragraph break lies between.
template <typename Pick>
std::vector<StyledSpan> styledSpans(const HighlightingTextEditor &editor, Pick pick)
{
    std::vector<StyledSpan> spans;
    const QTextDocument *doc = editor.textView()->document();
    for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
        for (const QTextLayout::FormatRange &range : block.layout()->formats()) {
            if (!pick(range.format) || range.length == 0)
                continue;
            const int start = block.position() + range.start;
            const int end = start + range.length;
            if (!spans.empty() && (spans.back().end == start || spans.back().end + 1 == start))
                spans.back().end = end;
            else
                spans.push_back({start, end});
        }
    }
    return spans;
}

std::vector<StyledSpan> cueSpans(const HighlightingTextEditor &editor)
{
    return styledSpans(editor, [](const QTextCharFormat &f) { return f.fontItalic(); });
}

std::vector<StyledSpan> flashSpans(const HighlightingTextEditor &editor)
{
    return styledSpans(editor, [](const QTextCharFormat &f) {
        return f.hasProperty(QTextFormat::BackgroundBrush) && f.background().color().blue() == 255
               && f.background().color().red() == 0;
    });
}

class HighlightingTextEditorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        editor.resize(400, 300);
        editor.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&editor));
    }

    // Lets queued reports and resets run.
    static void settle()
    {
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }

    ManualClock clock;
    HighlightingTextEditor editor{HighlightingTextEditor::defaultFont(), nullptr, &clock};
};

TEST_F(HighlightingTextEditorTest, BracketedCuesAreStyledAndEverythingElseIsPlain)
{
    const struct
    {
        const char *what;
        QString text;
        std::vector<StyledSpan> cues;
    } cases[] = {
        {"one cue", "Hello [pause] world", {{6, 13}}},
        {"first [ to first ]", "[a [b] c]", {{0, 6}}},
        {"empty brackets are plain", "a [] b", {}},
        {"unclosed bracket is plain", "Go [on and on", {}},
        {"two cues", "[x] mid [yy]", {{0, 3}, {8, 12}}},
        {"a cue across a line break", "say [slow\ndown] now", {{4, 15}}},
        {"offsets after an emoji are UTF-16", QStringLiteral("😀 [x] y"), {{3, 6}}},
        {"empty page", "", {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        editor.setText(c.text);
        EXPECT_EQ(editor.textView()->toPlainText(), c.text);
        EXPECT_EQ(cueSpans(editor), c.cues);
    }
}

TEST_F(HighlightingTextEditorTest, CueStyleIsItalicSecondaryOnAFaintBackground)
{
    editor.setText("Hello [pause] world");
    const QTextBlock block = editor.textView()->document()->begin();
    const auto formats = block.layout()->formats();
    ASSERT_EQ(formats.size(), 1);
    const QTextCharFormat cue = formats.first().format;
    const QColor label = editor.textView()->palette().color(QPalette::Text);
    EXPECT_TRUE(cue.fontItalic());
    EXPECT_EQ(cue.foreground().color().rgb(), label.rgb());
    EXPECT_LT(cue.foreground().color().alphaF(), 0.9f);
    EXPECT_NEAR(cue.background().color().alphaF(), 0.08f, 0.01f);
}

TEST_F(HighlightingTextEditorTest, TypingWritesTheTextStylesTheCueAndKeepsTheCaret)
{
    QSignalSpy edited(&editor, &HighlightingTextEditor::textEdited);
    editor.textView()->setFocus();
    QTest::keyClicks(editor.textView(), "Hello [pause] world");

    EXPECT_EQ(editor.text(), "Hello [pause] world");
    ASSERT_FALSE(edited.isEmpty());
    EXPECT_EQ(edited.last().at(0).toString(), "Hello [pause] world");
    EXPECT_EQ(editor.textView()->textCursor().position(), 19);
    EXPECT_EQ(cueSpans(editor), (std::vector<StyledSpan>{{6, 13}}));

    // Styling lives outside the document, so undo still undoes typing.
    editor.textView()->undo();
    EXPECT_NE(editor.text(), "Hello [pause] world");
    EXPECT_EQ(editor.text(), editor.textView()->toPlainText());
}

TEST_F(HighlightingTextEditorTest, TypingAnOpeningBracketRestylesLaterText)
{
    editor.setText("one] two");
    EXPECT_TRUE(cueSpans(editor).empty());
    QTextCursor cursor = editor.textView()->textCursor();
    cursor.setPosition(0);
    editor.textView()->setTextCursor(cursor);
    QTest::keyClicks(editor.textView(), "[");
    EXPECT_EQ(editor.text(), "[one] two");
    EXPECT_EQ(cueSpans(editor), (std::vector<StyledSpan>{{0, 5}}));
}

TEST_F(HighlightingTextEditorTest, WritingDirectionFollowsTheFirstLetterOutsideCues)
{
    const struct
    {
        QString text;
        TextBaseDirection direction;
        Qt::LayoutDirection layout;
    } cases[] = {
        {"", TextBaseDirection::natural, Qt::LayoutDirectionAuto},
        {"123 !", TextBaseDirection::natural, Qt::LayoutDirectionAuto},
        {QStringLiteral("שלום world"), TextBaseDirection::rightToLeft, Qt::RightToLeft},
        {QStringLiteral("مرحبا بالعالم"), TextBaseDirection::rightToLeft, Qt::RightToLeft},
        {QStringLiteral("[שלום] Hello"), TextBaseDirection::leftToRight, Qt::LeftToRight},
        {QStringLiteral("Привет"), TextBaseDirection::leftToRight, Qt::LeftToRight},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        editor.setText(c.text);
        EXPECT_EQ(editor.baseDirection(), c.direction);
        EXPECT_EQ(editor.textView()->document()->defaultTextOption().textDirection(), c.layout);
    }

    // Typing follows too.
    editor.setText("");
    editor.textView()->insertPlainText(QStringLiteral("שלום"));
    EXPECT_EQ(editor.baseDirection(), TextBaseDirection::rightToLeft);
}

TEST_F(HighlightingTextEditorTest, OutsideTextReplacementKeepsTheSelectionWithinTheNewText)
{
    editor.setText("Hello wonderful world");
    QTextCursor cursor = editor.textView()->textCursor();
    cursor.setPosition(6);
    cursor.setPosition(15, QTextCursor::KeepAnchor);
    editor.textView()->setTextCursor(cursor);

    editor.setText("Hello [cue] wonderful");
    EXPECT_EQ(editor.textView()->textCursor().anchor(), 6);
    EXPECT_EQ(editor.textView()->textCursor().position(), 15);
    EXPECT_EQ(cueSpans(editor), (std::vector<StyledSpan>{{6, 11}}));

    // A shorter page: the selection is cut to the new end.
    editor.setText("Hi [x]");
    EXPECT_EQ(editor.textView()->textCursor().anchor(), 6);
    EXPECT_EQ(editor.textView()->textCursor().position(), 6);

    // The owner echoing the text (or a canonically equal one) leaves the view
    // alone: caret and undo history survive.
    editor.textView()->setFocus();
    editor.textView()->insertPlainText(QStringLiteral("e\u0301"));
    const QString typed = editor.text();
    ASSERT_TRUE(editor.textView()->document()->isUndoAvailable());
    cursor = editor.textView()->textCursor();
    cursor.setPosition(1);
    editor.textView()->setTextCursor(cursor);
    editor.setText(typed);
    editor.setText(typed.normalized(QString::NormalizationForm_C));
    EXPECT_EQ(editor.textView()->toPlainText(), typed);
    EXPECT_EQ(editor.textView()->textCursor().position(), 1);
    EXPECT_TRUE(editor.textView()->document()->isUndoAvailable());
}

TEST_F(HighlightingTextEditorTest, FlashShowsTheRangeForAWhileAfterTheLastUpdate)
{
    editor.setText("Hello [pause] world");
    editor.setHighlightRange(TextRange{6, 7});
    EXPECT_TRUE(editor.isFlashing());
    EXPECT_EQ(flashSpans(editor), (std::vector<StyledSpan>{{6, 13}}));
    // The cue keeps its own style under the flash.
    EXPECT_EQ(cueSpans(editor), (std::vector<StyledSpan>{{6, 13}}));

    // Another update while the range is set flashes again and restarts the wait.
    clock.advance(std::chrono::milliseconds(300));
    editor.setText("Hello [pause] world!");
    EXPECT_TRUE(editor.isFlashing());
    clock.advance(std::chrono::milliseconds(HighlightingTextEditor::bumpDurationMs - 1));
    EXPECT_TRUE(editor.isFlashing()) << "the wait restarted with the update";
    clock.advance(std::chrono::milliseconds(1));
    EXPECT_FALSE(editor.isFlashing());
    EXPECT_TRUE(flashSpans(editor).empty());
    EXPECT_EQ(cueSpans(editor), (std::vector<StyledSpan>{{6, 13}}));

    // Once the owner clears the range, updates no longer flash.
    editor.setHighlightRange(std::nullopt);
    editor.setText("Hello");
    EXPECT_FALSE(editor.isFlashing());
}

TEST_F(HighlightingTextEditorTest, EmptyOrOverlongFlashRangesShowNothing)
{
    const struct
    {
        const char *what;
        QString text;
        TextRange range;
    } cases[] = {
        {"length 0", "Hello", {1, 0}},
        {"past the end", "Hello", {3, 5}},
        {"negative", "Hello", {-1, 2}},
        // Valid in UTF-16 units (4) but the text has 3 characters.
        {"emoji at the end", QStringLiteral("ab😀"), {1, 3}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        editor.setHighlightRange(std::nullopt);
        editor.setText(c.text);
        editor.setHighlightRange(c.range);
        EXPECT_FALSE(editor.isFlashing());
        EXPECT_TRUE(flashSpans(editor).empty());
    }
}

TEST_F(HighlightingTextEditorTest, CaretRequestIsPerformedThenResetOrLeftPendingPastTheEnd)
{
    QSignalSpy performed(&editor, &HighlightingTextEditor::caretRequestPerformed);
    editor.setText("Hello");
    editor.setCaretPosition(5);
    EXPECT_EQ(editor.textView()->textCursor().position(), 5);
    EXPECT_EQ(editor.caretPosition(), std::optional<int>(5)); // reset on the next turn
    settle();
    EXPECT_EQ(editor.caretPosition(), std::nullopt);
    ASSERT_EQ(performed.size(), 1);
    EXPECT_EQ(performed.first().at(0).toInt(), 5);

    // Past the end: not performed, still set, tried again on the next update.
    editor.setCaretPosition(8);
    settle();
    EXPECT_EQ(editor.caretPosition(), std::optional<int>(8));
    EXPECT_EQ(editor.textView()->textCursor().position(), 5);
    editor.setText("Hello world");
    EXPECT_EQ(editor.textView()->textCursor().position(), 8);
    settle();
    EXPECT_EQ(editor.caretPosition(), std::nullopt);

    // A new request made before the reset of a performed one is kept.
    editor.setCaretPosition(2);
    editor.setCaretPosition(99);
    settle();
    EXPECT_EQ(editor.textView()->textCursor().position(), 2);
    EXPECT_EQ(editor.caretPosition(), std::optional<int>(99));

    // The end in UTF-16 units lies past the last of 3 characters.
    editor.setText(QStringLiteral("ab😀"));
    editor.setCaretPosition(4);
    settle();
    EXPECT_EQ(editor.caretPosition(), std::optional<int>(4));
    editor.setCaretPosition(std::nullopt);
}

TEST_F(HighlightingTextEditorTest, CaretRequestScrollsToTheCaret)
{
    QString text;
    for (int i = 0; i < 200; ++i)
        text += QStringLiteral("Line %1\n").arg(i);
    editor.setText(text);
    QTextCursor top = editor.textView()->textCursor();
    top.setPosition(0);
    editor.textView()->setTextCursor(top);
    EXPECT_EQ(editor.textView()->verticalScrollBar()->value(), 0);
    editor.setCaretPosition(int(text.size()));
    EXPECT_GT(editor.textView()->verticalScrollBar()->value(), 0);
    EXPECT_TRUE(editor.textView()->viewport()->rect().contains(editor.textView()->cursorRect().center()));
}

TEST_F(HighlightingTextEditorTest, CaretMovesAreReportedOnceEach)
{
    editor.setText("abcdef");
    QTextCursor cursor = editor.textView()->textCursor();
    cursor.setPosition(0);
    editor.textView()->setTextCursor(cursor);
    settle();
    QSignalSpy reported(&editor, &HighlightingTextEditor::editorCaretPositionChanged);
    editor.textView()->setFocus();

    QTest::keyClick(editor.textView(), Qt::Key_Right);
    settle();
    QTest::keyClick(editor.textView(), Qt::Key_Right);
    settle();
    ASSERT_EQ(reported.size(), 2);
    EXPECT_EQ(reported.at(0).at(0).toInt(), 1);
    EXPECT_EQ(reported.at(1).at(0).toInt(), 2);
    EXPECT_EQ(editor.editorCaretPosition(), 2);

    // Extending the selection keeps its start: nothing to report.
    QTest::keyClick(editor.textView(), Qt::Key_Right, Qt::ShiftModifier);
    settle();
    EXPECT_EQ(reported.size(), 2);
}

TEST_F(HighlightingTextEditorTest, PastingStyledTextInsertsPlainText)
{
    auto *mime = new QMimeData;
    mime->setHtml("<b>Bold</b> \u201cquoted\u201d -- dash");
    mime->setText("Bold \"quoted\" -- dash");
    QApplication::clipboard()->setMimeData(mime);
    editor.textView()->setFocus();
    editor.textView()->paste();
    EXPECT_EQ(editor.text(), "Bold \"quoted\" -- dash");
    QTextCursor cursor(editor.textView()->document());
    cursor.setPosition(2);
    EXPECT_NE(cursor.charFormat().fontWeight(), QFont::Bold);

    // Typed quotes and dashes stay as typed.
    editor.setText("");
    QTest::keyClicks(editor.textView(), "\"a\" -- b");
    EXPECT_EQ(editor.text(), "\"a\" -- b");
}

} // namespace

namespace {

// Horizontal extent of the dark (text) pixels of a grab.
std::pair<int, int> inkColumns(const QImage &image)
{
    int left = image.width();
    int right = -1;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (qGray(image.pixel(x, y)) < 128) {
                left = std::min(left, x);
                right = std::max(right, x);
            }
        }
    }
    return {left, right};
}

bool hasAccentTint(const QImage &image)
{
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.blue() > c.red() + 20 && c.blue() > 200)
                return true;
        }
    }
    return false;
}

QImage grabOnWhite(HighlightingTextEditor &editor, const QString &name)
{
    QImage image(editor.size(), QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    editor.render(&painter, QPoint(), QRegion(), QWidget::DrawChildren);
    painter.end();
    const QString dir = QStringLiteral(PELQUIN_BINARY_DIR "/editor-shots");
    QDir().mkpath(dir);
    image.save(dir + u'/' + name + QStringLiteral(".png"));
    return image;
}

TEST_F(HighlightingTextEditorTest, RendersRightToLeftPagesFromTheRightAndFlashesInTheAccent)
{
    editor.resize(400, 120);
    editor.setText(QStringLiteral("Hello [pause] world"));
    const auto [ltrLeft, ltrRight] = inkColumns(grabOnWhite(editor, "ltr"));
    EXPECT_LT(ltrLeft, 20);
    EXPECT_LT(ltrRight, 300);

    editor.setText(QStringLiteral("שלום [pause] עולם"));
    const auto [rtlLeft, rtlRight] = inkColumns(grabOnWhite(editor, "rtl"));
    EXPECT_GT(rtlLeft, 100);
    EXPECT_GT(rtlRight, 380);

    editor.setText(QStringLiteral("Hello [pause] world"));
    EXPECT_FALSE(hasAccentTint(grabOnWhite(editor, "plain")));
    editor.setHighlightRange(TextRange{0, 5});
    EXPECT_TRUE(hasAccentTint(grabOnWhite(editor, "flash")));
    editor.setHighlightRange(std::nullopt);
}

} // namespace

namespace {

// Cue spans as a full scan of the text finds them, "[]" left out, cut into
// lines and joined again as styledSpans() joins what the view styled.
std::vector<StyledSpan> expectedCueSpans(const HighlightingTextEditor &editor)
{
    const pelquin::Graphemes g(editor.text());
    std::vector<StyledSpan> cues;
    for (const auto &r : SpeechTextAlignment::annotationRanges(g))
        if (r.length() >= 3)
            cues.push_back({g.toUtf16(r.lowerBound), g.toUtf16(r.upperBound)});
    std::vector<StyledSpan> spans;
    const QTextDocument *doc = editor.textView()->document();
    for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
        const int from = block.position(), to = from + block.length() - 1;
        for (const StyledSpan &cue : cues) {
            const int start = std::max(cue.start, from), end = std::min(cue.end, to);
            if (start >= end)
                continue;
            if (!spans.empty() && (spans.back().end == start || spans.back().end + 1 == start))
                spans.back().end = end;
            else
                spans.push_back({start, end});
        }
    }
    return spans;
}

} // namespace

TEST_F(HighlightingTextEditorTest, EditsKeepTextCuesCountsAndTheOwnersCopyInStep)
{
    // Typing, deleting and pasting anywhere, brackets included: after each
    // edit the styling is what styling the whole page gives, and applying
    // the reported edit to the owner's copy gives the view's text.
    const QStringList pieces{"word ", "[", "]", "[cue] ", "\n", "слово ", "e\u0301", "😀", "] [", "x"};
    QRandomGenerator rng(7);
    QString page;
    for (int i = 0; i < 600; ++i)
        page += pieces[int(rng.bounded(int(pieces.size())))];
    editor.setText(page);
    QString owner = page;
    QObject::connect(
        &editor, &HighlightingTextEditor::textEditedAt, &editor,
        [&owner](int position, int removed, const QString &inserted) { owner.replace(position, removed, inserted); });
    for (int i = 0; i < 120; ++i) {
        QTextCursor cursor(editor.textView()->document());
        const int length = int(editor.text().size());
        cursor.setPosition(int(rng.bounded(length + 1)));
        if (rng.bounded(3) == 0)
            cursor.setPosition(std::min(length, cursor.position() + int(rng.bounded(40))), QTextCursor::KeepAnchor);
        cursor.insertText(pieces[int(rng.bounded(int(pieces.size())))].repeated(int(rng.bounded(3))));
        ASSERT_EQ(editor.text(), editor.textView()->toPlainText()) << i;
        ASSERT_EQ(owner, editor.text()) << i;
        ASSERT_EQ(cueSpans(editor), expectedCueSpans(editor)) << i;
        ASSERT_EQ(editor.characterCount(), pelquin::graphemeCount(editor.text())) << i;
    }
}

TEST_F(HighlightingTextEditorTest, LongPastesKeepTextCuesAndTheOwnersCopyInStep)
{
    // Pasted text goes in as the clipboard holds it, unless the document
    // changes it on the way (its line ends): either way the view's text, the
    // owner's copy and the styling agree with the document afterwards.
    const QString lines = QStringLiteral("A pasted line with a [cue] and words.\n").repeated(8);
    const QStringList pasted{
        lines,
        QStringLiteral("Windows line ends [cue]\r\n").repeated(8),
        QStringLiteral("Old Mac line ends [cue]\r").repeated(8),
        QStringLiteral("Paragraph marks [cue]\u2029").repeated(8),
        QStringLiteral("Line separators stay [cue]\u2028").repeated(8),
        QStringLiteral("] closes a cue from before, then [opens one ") + lines,
        lines + QStringLiteral("[a cue left open by the paste "),
        QStringLiteral("слово 😀 e\u0301 ").repeated(20),
    };
    QString page;
    for (int i = 0; i < 200; ++i)
        page += QStringLiteral("Line %1 [with a cue] of the page\n").arg(i);
    editor.setText(page);
    QString owner = page;
    QObject::connect(
        &editor, &HighlightingTextEditor::textEditedAt, &editor,
        [&owner](int position, int removed, const QString &inserted) { owner.replace(position, removed, inserted); });
    QPlainTextEdit *view = editor.textView();
    view->setFocus();
    QRandomGenerator rng(11);
    for (int round = 0; round < 3; ++round) {
        for (const QString &text : pasted) {
            SCOPED_TRACE(text.left(30).toStdString());
            QTextCursor cursor = view->textCursor();
            const int length = int(editor.text().size());
            cursor.setPosition(int(rng.bounded(length + 1)));
            if (round > 0) // replacing a selection
                cursor.setPosition(std::min(length, cursor.position() + int(rng.bounded(80))), QTextCursor::KeepAnchor);
            view->setTextCursor(cursor);
            QApplication::clipboard()->setText(text);
            view->paste();
            QCoreApplication::processEvents();
            // The document's own characters, line separators kept.
            const QString raw = view->document()->toRawText().replace(QChar::ParagraphSeparator, u'\n');
            ASSERT_EQ(editor.text(), raw);
            ASSERT_EQ(owner, editor.text());
            ASSERT_EQ(cueSpans(editor), expectedCueSpans(editor));
        }
    }
}

TEST_F(HighlightingTextEditorTest, AKeystrokeRestylesOnlyTheLinesItChanged)
{
    QString page;
    for (int i = 0; i < 300; ++i)
        page += QStringLiteral("Line %1 with a [cue] in it\n").arg(i);
    editor.setText(page);
    QTextCursor cursor = editor.textView()->textCursor();
    cursor.setPosition(int(page.indexOf(QStringLiteral("Line 150"))) + 4);
    editor.textView()->setTextCursor(cursor);
    const QTextBlock typed = editor.textView()->document()->findBlock(cursor.position());

    // Restyling shows as a change of the styled stretch; the old view
    // restyled the whole page on every keystroke.
    std::vector<std::pair<int, int>> changes;
    QObject::connect(
        editor.textView()->document(), &QTextDocument::contentsChange, &editor,
        [&](int position, int removed, int added) { changes.emplace_back(position, std::max(removed, added)); });
    editor.textView()->setFocus();
    QTest::keyClicks(editor.textView(), "x[");
    ASSERT_FALSE(changes.empty());
    for (const auto &[position, length] : changes) {
        EXPECT_GE(position, typed.position());
        EXPECT_LE(position + length, typed.position() + typed.length() + 2);
    }
    // The new "[" opened a cue up to the "]" on the same line.
    EXPECT_EQ(cueSpans(editor), expectedCueSpans(editor));
}

TEST_F(HighlightingTextEditorTest, AKeystrokeDrawsItsLineAloneAndKeepsItsCuesStyled)
{
    QString page;
    for (int i = 0; i < 200; ++i)
        page += QStringLiteral("Paragraph %1 has [a cue] and words.\n").arg(i);
    editor.setText(page);
    QPlainTextEdit *view = editor.textView();
    QTextCursor cursor = view->textCursor();
    cursor.setPosition(int(page.indexOf(QStringLiteral("Paragraph 5 "))) + 4);
    view->setTextCursor(cursor);
    view->setFocus();
    settle();
    const QRect line = view->cursorRect();
    ASSERT_TRUE(view->viewport()->rect().contains(line));

    struct PaintSpy : QObject
    {
        QRegion painted;
        bool eventFilter(QObject *, QEvent *event) override
        {
            if (event->type() == QEvent::Paint)
                painted += static_cast<QPaintEvent *>(event)->region();
            return false;
        }
    } spy;
    view->viewport()->installEventFilter(&spy);
    // A letter before the line's cue moves it along; the line is drawn
    // again, not the view.
    QTest::keyClick(view, Qt::Key_X);
    QTRY_VERIFY(!spy.painted.isEmpty());
    settle();
    view->viewport()->removeEventFilter(&spy);
    const QRect painted = spy.painted.boundingRect();
    EXPECT_TRUE(painted.intersects(line));
    EXPECT_LE(painted.height(), 3 * line.height()) << "the whole view was drawn for one key";
    EXPECT_EQ(cueSpans(editor), expectedCueSpans(editor));
}

TEST_F(HighlightingTextEditorTest, ANewCueReachingLaterLinesStylesThemAndItsRemovalUnstylesThem)
{
    editor.setText("one\ntwo\nthree] four\nfive");
    EXPECT_TRUE(cueSpans(editor).empty());
    QTextCursor cursor(editor.textView()->document());
    cursor.setPosition(1);
    cursor.insertText("[");
    EXPECT_EQ(cueSpans(editor), (std::vector<StyledSpan>{{1, 15}}));
    cursor.setPosition(15);
    cursor.deletePreviousChar(); // the "]"
    EXPECT_TRUE(cueSpans(editor).empty());
    EXPECT_EQ(editor.text(), "o[ne\ntwo\nthree four\nfive");
}

TEST_F(HighlightingTextEditorTest, WindowsLineEndsFromTheOwnerAreHandedBackWholeOnTheFirstEdit)
{
    QList<QVariantList> edits;
    QObject::connect(&editor, &HighlightingTextEditor::textEditedAt, &editor,
                     [&edits](int position, int removed, const QString &inserted) {
                         edits.append({position, removed, inserted});
                     });
    editor.setText("one\r\ntwo");
    QTextCursor cursor(editor.textView()->document());
    cursor.setPosition(7);
    cursor.insertText("!");
    ASSERT_EQ(edits.size(), 1);
    EXPECT_EQ(edits[0], (QVariantList{0, 8, QStringLiteral("one\ntwo!")}));
    cursor.insertText("?");
    ASSERT_EQ(edits.size(), 2);
    EXPECT_EQ(edits[1], (QVariantList{8, 0, QStringLiteral("?")}));
}

TEST_F(HighlightingTextEditorTest, ALongTextEntersInSlicesWhileTypingGoesOn)
{
    QString page;
    for (int i = 0; page.size() < 3 * HighlightingTextEditor::loadSliceLength; ++i)
        page += QStringLiteral("Line %1 of a long page [with a cue\nacross lines] and more words.\n").arg(i);
    QString owner = page;
    QObject::connect(
        &editor, &HighlightingTextEditor::textEditedAt, &editor,
        [&owner](int position, int removed, const QString &inserted) { owner.replace(position, removed, inserted); });
    editor.setText(page);
    QTextDocument *document = editor.textView()->document();
    // The window answers before the whole text is in; the text is whole.
    EXPECT_LT(document->characterCount() - 1, page.size());
    EXPECT_EQ(editor.text(), page);
    QTextCursor cursor(document);
    cursor.insertText(QStringLiteral("Typed first. "));
    EXPECT_EQ(owner, editor.text());
    ASSERT_TRUE(QTest::qWaitFor([&] { return document->characterCount() - 1 == editor.text().size(); }, pelquin::test::deadlineMs));
    EXPECT_EQ(editor.textView()->toPlainText(), editor.text());
    EXPECT_EQ(owner, QStringLiteral("Typed first. ") + page);
    EXPECT_EQ(cueSpans(editor), expectedCueSpans(editor));
    // Loading is no edit: none of it is in the undo history.
    EXPECT_FALSE(editor.textView()->document()->isUndoAvailable());
}

// A long text shows its first slice at once and finds its cues off the
// window's thread: once it is in, its cues are those of the whole text, with
// what was typed meanwhile, and a newer text makes an older scan stale.
TEST_F(HighlightingTextEditorTest, ALongTextsCuesAreThoseOfTheWholeTextOnceItIsIn)
{
    constexpr int slice = HighlightingTextEditor::loadSliceLength;
    // Lines with cues, then a run without line ends over most of the slice,
    // so that the first slice ends exactly at the slice length, inside the run.
    const auto longText = [](QChar closing) {
        QString text;
        for (int i = 0; text.size() < slice / 8; ++i)
            text += QStringLiteral("Line %1 of a long page with a [cue] in it.\n").arg(i);
        while (text.size() < slice - 40)
            text += QStringLiteral("word ");
        text.resize(slice - 40, u' ');
        // "[" in the first slice; its "]" is the slice's last character,
        // which the next one may join to a mark.
        text += QStringLiteral("[a cue the first slice ends in ");
        text.resize(slice - 1, u' ');
        text += closing;
        text += QString(QChar(0x301)) + QStringLiteral(" more [text] then ] a cue's end far on.");
        // No line end near the slice length.
        while (text.size() < slice + slice / 4 + 100)
            text += QStringLiteral(" word");
        text += u'\n';
        for (int i = 0; text.size() < 3 * slice; ++i)
            text += QStringLiteral("Later line %1 with [another cue] and words.\n").arg(i);
        return text;
    };
    const QString joined = longText(u']'); // the mark joins the "]": the cue goes on
    const QString plain = longText(u'.');
    const struct
    {
        const char *what;
        QString text;
        // Typed into the first slice before the cues come back.
        std::function<void(QTextCursor &)> type;
        // A newer text set before the cues of the first come back.
        QString newer;
    } cases[] = {
        {"a cue from the first slice on into the next", joined, nullptr, {}},
        {"a cue the first slice closes", plain, nullptr, {}},
        {"a typed bracket opens a cue that ends beyond the view",
         plain,
         [](QTextCursor &c) {
             c.setPosition(5);
             c.insertText(QStringLiteral("["));
         },
         {}},
        {"a typed bracket closes a cue early",
         joined,
         [](QTextCursor &c) {
             c.setPosition(slice - 20);
             c.insertText(QStringLiteral("] typed "));
         },
         {}},
        {"text typed at both ends of the view",
         joined,
         [](QTextCursor &c) {
             c.setPosition(0);
             c.insertText(QStringLiteral("First [typed "));
             c.setPosition(slice - 10);
             c.setPosition(slice - 5, QTextCursor::KeepAnchor);
             c.insertText(QStringLiteral("x"));
         },
         {}},
        {"a newer text", joined, nullptr, plain},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        editor.setText(QString());
        QString owner;
        const QMetaObject::Connection tracking = QObject::connect(
            &editor, &HighlightingTextEditor::textEditedAt, &editor,
            [&owner](int position, int removed, const QString &inserted) {
                owner.replace(position, removed, inserted);
            });
        editor.setText(c.text);
        owner = c.text;
        QTextDocument *document = editor.textView()->document();
        ASSERT_EQ(document->characterCount() - 1, slice); // the first slice only
        if (c.type) {
            QTextCursor cursor(document);
            c.type(cursor);
        }
        if (!c.newer.isEmpty()) {
            editor.setText(c.newer);
            owner = c.newer;
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return document->characterCount() - 1 == editor.text().size(); }, 60000));
        settle();
        QObject::disconnect(tracking);
        EXPECT_EQ(owner, editor.text());
        EXPECT_EQ(editor.textView()->toPlainText(), editor.text());
        EXPECT_EQ(cueSpans(editor), expectedCueSpans(editor));
        // Typing after the load keeps them so.
        QTextCursor cursor(document);
        cursor.setPosition(slice - 30);
        cursor.insertText(QStringLiteral("]"));
        EXPECT_EQ(cueSpans(editor), expectedCueSpans(editor));
    }
}

namespace {

// The window's own image against the view drawn afresh; the caret may
// blink between the two.
void expectShownAsDrawnAfresh(HighlightingTextEditor &editor, const QString &name)
{
    const QRect caret = editor.textView()->cursorRect();
    ::expectShownAsDrawnAfresh(editor, name, 2 * caret.height() * std::max(caret.width(), 2));
}

} // namespace

// What the window shows is what the view would draw afresh: a paste that
// moves the view far down leaves no lines of the old view on the screen.
TEST_F(HighlightingTextEditorTest, ALongPasteIsDrawnWholeWhereTheViewScrolledTo)
{
    editor.setText(QStringLiteral("The first line of the page.\nThe second line.\n"));
    QPlainTextEdit *view = editor.textView();
    view->moveCursor(QTextCursor::End);
    view->setFocus();
    settle();
    QString pasted;
    for (int i = 0; i < 20000; ++i)
        pasted += QStringLiteral("Pasted line %1 with [a cue] and words\n").arg(i);
    pasted += QStringLiteral("The last line of the paste");
    QApplication::clipboard()->setText(pasted);
    QTest::keyClick(view, Qt::Key_V, Qt::ControlModifier);
    ASSERT_TRUE(QTest::qWaitFor([&] { return editor.text().endsWith(QStringLiteral("The last line of the paste")); },
                                60000));
    // Everything the paste set off (reports, layout, painting) is done.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            settle();
            return view->verticalScrollBar()->value() == view->verticalScrollBar()->maximum()
                && view->viewport()->rect().contains(view->cursorRect());
        },
        60000));
    QTest::qWait(50);
    settle();
    expectShownAsDrawnAfresh(editor, QStringLiteral("pelquin-paste"));
}

// A paragraph long enough to fill the view is laid out when it is next
// drawn after an edit: what the window shows, the caret and the scroll
// range all follow the edit.
TEST_F(HighlightingTextEditorTest, EditsInsideALongParagraphAreDrawnAndSized)
{
    QString paragraph;
    while (paragraph.size() < 60000)
        paragraph += QStringLiteral("We follow the river down to the valley [a cue] where the towns grow. ");
    editor.setText(QStringLiteral("A short first line.\n") + paragraph + QStringLiteral("\nThe end."));
    QPlainTextEdit *view = editor.textView();
    QTextDocument *document = view->document();
    ASSERT_TRUE(QTest::qWaitFor([&] { return document->characterCount() - 1 == editor.text().size(); }, 60000));
    const int middle = int(editor.text().size() / 2);
    QTextCursor cursor = view->textCursor();
    cursor.setPosition(middle);
    view->setTextCursor(cursor);
    settle();
    const int rangeBefore = view->verticalScrollBar()->maximum();
    // Words replacing words, as dictation writes them, with the flash; then
    // a long stretch that adds lines.
    QString written;
    for (const QString &words : {QStringLiteral("brave"), QStringLiteral("brave new"), QStringLiteral("brave new world")}) {
        ASSERT_TRUE(editor.editText(middle, int(written.size()), words, TextRange{middle, int(words.size())}));
        written = words;
        settle();
    }
    const QString stretch = QStringLiteral("more spoken words ").repeated(2000);
    ASSERT_TRUE(editor.editText(middle, int(written.size()), stretch, std::nullopt));
    cursor.setPosition(middle + int(stretch.size()));
    view->setTextCursor(cursor);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            settle();
            return view->viewport()->rect().contains(view->cursorRect());
        },
        60000));
    EXPECT_EQ(view->toPlainText(), editor.text());
    EXPECT_GT(view->verticalScrollBar()->maximum(), rangeBefore) << "the scroll range missed the added lines";
    QTest::qWait(50);
    settle();
    expectShownAsDrawnAfresh(editor, QStringLiteral("pelquin-long-paragraph"));
}

// Once a long text is in, the view's text is a string of its own: the
// first keystroke changes it in place instead of copying the owner's.
TEST_F(HighlightingTextEditorTest, ALongTextLoadedWithoutTypingIsTheViewsOwnString)
{
    QString page;
    for (int i = 0; page.size() < 2 * HighlightingTextEditor::loadSliceLength; ++i)
        page += QStringLiteral("Line %1 of a long page [with a cue] and more words.\n").arg(i);
    editor.setText(page);
    EXPECT_FALSE(page.isDetached()); // the view reads the owner's string meanwhile
    QTextDocument *document = editor.textView()->document();
    ASSERT_TRUE(QTest::qWaitFor([&] { return document->characterCount() - 1 == page.size(); }, pelquin::test::deadlineMs));
    EXPECT_TRUE(page.isDetached());
    EXPECT_EQ(editor.text(), page);
    QTextCursor cursor(document);
    cursor.setPosition(5);
    cursor.insertText(QStringLiteral("x"));
    EXPECT_EQ(editor.text(), QString(page).insert(5, u'x'));
    EXPECT_EQ(editor.textView()->toPlainText(), editor.text());
}
