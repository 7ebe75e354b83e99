// The notch and floating prompter views with their control bar, inline
// editor and pointer router, driven through a real controller on the
// offscreen platform.
#include "common/Contrast.h"
#include "common/ManualClock.h"
#include "common/MemoryPreferencesStore.h"
#include "overlay/NotchOverlayController.h"

#include "core/NotchSettings.h"
#include "core/ScriptLimits.h"
#include "overlay/FloatingOverlayView.h"
#include "overlay/NotchFrameTracker.h"
#include "overlay/NotchOverlayView.h"
#include "overlay/PelquinOverlayInspectorView.h"
#include "overlay/PelquinPrompterControls.h"
#include "overlay/PelquinPrompterPointerRouter.h"
#include "overlay/PrompterMainArea.h"
#include "overlay/PrompterPageEnd.h"
#include "overlay/PrompterPageService.h"
#include "overlay/PrompterPanel.h"
#include "overlay/PrompterSymbols.h"
#include "overlay/ScreenGeometry.h"
#include "platform/PreferencesStore.h"
#include "reading/SessionViews.h"
#include "reading/SpeechScrollView.h"
#include "style/MotionEffect.h"
#include "style/PelquinSymbols.h"
#include "common/FakeReadingRecognizer.h"
#include "session/ReadingSession.h"

#include "common/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QVariantAnimation>
#include <QTest>

namespace {

class NoKeepAwake : public KeepAwakeProvider
{
public:
    std::unique_ptr<KeepAwakeActivity> begin(const QString &) override { return nullptr; }
};

// The application's page service as far as the prompter sees it: pages, the
// current one, and the inline save that trims, stores and hands the text back
// to the running prompter.
class PagesDouble : public PrompterPageService
{
public:
    QStringList pages;
    int current = 0;
    NotchOverlayController *controller = nullptr;
    void advanceToNextPage() override {}
    void jumpToPage(int) override {}
    std::optional<QString> applyOverlayText(const QString &text) override
    {
        const QString trimmed = text.trimmed();
        if (trimmed.isEmpty())
            return QStringLiteral("Введите текст перед сохранением.");
        if (current < 0 || current >= pages.size())
            return QStringLiteral("Страница больше недоступна. Закройте показ и откройте текст снова.");
        pages[current] = trimmed;
        controller->replaceSourceText(trimmed);
        return std::nullopt;
    }
};

const QString pageText = QStringLiteral("One two three four five.\nSix seven eight nine ten.");

QString grabPath(const QString &name)
{
    return pelquin::test::screenshotPath(QStringLiteral("%1.png").arg(name));
}

class SurfacesTest : public ::testing::Test
{
protected:
    MemoryPreferencesStore store;
    NotchSettings settings{&store};
    PagesDouble pages;
    FakeReadingRecognizer *fake = nullptr;
    ManualClock clock;
    std::unique_ptr<NotchOverlayController> controller;
    // Requests for the next page so far.
    int advanceRequests = 0;

    void SetUp() override
    {
        settings.setListeningMode(ListeningMode::classic);
        settings.setNotchDisplayMode(NotchDisplayMode::fixedDisplay);
        settings.setNotchWidth(400);
        settings.setTextAreaHeight(240);
        settings.setShowElapsedTime(true);
        settings.setBackgroundOpacity(1.0);
        controller = std::make_unique<NotchOverlayController>(&settings, std::make_unique<NoKeepAwake>(), nullptr,
                                                              FakeReadingRecognizer::factory(&fake), &clock);
        QObject::connect(controller->session(), &ReadingSession::advancePageRequested, [this] { ++advanceRequests; });
        pages.controller = controller.get();
        pages.pages = {pageText, QStringLiteral("Second page")};
        controller->setPageService(&pages);
    }

    void TearDown() override
    {
        controller.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void show(OverlayMode mode, bool hasNextPage = false)
    {
        settings.setOverlayMode(mode);
        controller->show(pageText, hasNextPage, [] {});
        controller->overlayContent()->setPageCount(2);
        controller->overlayContent()->setPagePreviews({QStringLiteral("One two three four five."), QStringLiteral("Second page")});
    }

    // A session in that presentation with its window grown to full size.
    void showGrown(OverlayMode mode)
    {
        show(mode, true);
        if (auto *notch = controller->panel()->findChild<NotchOverlayView *>()) {
            clock.advance(std::chrono::milliseconds(NotchOverlayView::contentDelayMs));
            ASSERT_TRUE(QTest::qWaitFor([&] { return notch->expansion() == 1; }, pelquin::test::deadlineMs));
        }
    }
    // The session ends and its window goes.
    void closeSession()
    {
        content()->setShowPagePicker(false);
        controller->dismiss();
        clock.advance(std::chrono::seconds(1));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    OverlayContent *content() const { return controller->overlayContent(); }
    FakeReadingRecognizer *recognizer() const { return fake; }
    PrompterMainArea *mainArea() const { return controller->panel()->findChild<PrompterMainArea *>(); }
    PelquinPrompterControls *controls() const { return controller->panel()->findChild<PelquinPrompterControls *>(); }

    // The panels' entrances run to their end, so a grab shows them at rest.
    void settle()
    {
        for (MotionEffect *effect : controller->panel()->findChildren<MotionEffect *>())
            if (auto *animation = effect->findChild<QVariantAnimation *>(); animation && effect->isAnimating())
                animation->setCurrentTime(animation->duration());
    }

    QImage grab(const QString &name)
    {
        settle();
        QTest::qWait(60);
        const QImage image = controller->panel()->grab().toImage();
        image.save(grabPath(name));
        return image;
    }

    // Whether a widget is on screen inside the panel.
    static bool shown(const QWidget *w) { return w && w->isVisibleTo(w->window()) && w->isVisible(); }
};

bool hasBrightPixel(const QImage &image, const QRect &area)
{
    for (int y = std::max(0, area.top()); y <= std::min(image.height() - 1, area.bottom()); ++y)
        for (int x = std::max(0, area.left()); x <= std::min(image.width() - 1, area.right()); ++x)
            if (qGray(image.pixel(x, y)) > 160 && qAlpha(image.pixel(x, y)) > 200)
                return true;
    return false;
}

} // namespace

TEST_F(SurfacesTest, NotchViewGrowsOutOfTheNotchAndShowsItsStates)
{
    show(OverlayMode::pinned, true);
    auto *view = controller->panel()->findChild<NotchOverlayView *>();
    ASSERT_NE(view, nullptr);
    const double m = controller->frameTracker()->menuBarHeight();
    // Collapsed at first: the 200 x 37 notch, no content.
    view->setExpansion(0);
    EXPECT_EQ(view->islandSize(), QSizeF(200, 37));
    EXPECT_FALSE(view->contentVisible());
    view->setExpansion(0.5);
    EXPECT_EQ(view->islandSize(), QSizeF((400 - 200) * 0.5 + 200, (240 + m - 37) * 0.5 + 37));
    EXPECT_DOUBLE_EQ(view->islandShape().topInset, 12);
    EXPECT_DOUBLE_EQ(view->islandShape().bottomRadius, 13);
    // The content shows once the island has nearly grown, not before.
    clock.advance(std::chrono::milliseconds(NotchOverlayView::contentDelayMs - 1));
    EXPECT_FALSE(view->contentVisible());
    clock.advance(std::chrono::milliseconds(1));
    EXPECT_TRUE(view->contentVisible());
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->expansion() == 1; }, pelquin::test::deadlineMs));
    EXPECT_EQ(view->islandSize(), QSizeF(400, 240 + m));

    // Listening (reading), with the elapsed time and the page counter.
    content()->setTimerWordProgress(3);
    QImage image = grab("notch-listening");
    EXPECT_EQ(mainArea()->currentPage(), PrompterMainArea::Page::reading);
    EXPECT_TRUE(shown(view->elapsedTime()));
    EXPECT_TRUE(shown(controls()->pageButton()));
    EXPECT_EQ(controls()->pageButton()->text(), "1/2");
    // The island is opaque black in its body, clear outside the shoulders.
    EXPECT_EQ(qAlpha(image.pixel(view->width() / 2, image.height() - 3)), 255);
    EXPECT_EQ(qAlpha(image.pixel(view->width() - 3, image.height() - 3)), 0);
    EXPECT_TRUE(hasBrightPixel(image, mainArea()->geometry().translated(mainArea()->parentWidget()->pos())));

    // Paused: the scroll tick holds the progress.
    controller->togglePlayback();
    const double progress = content()->timerWordProgress();
    clock.advance(std::chrono::milliseconds(200));
    EXPECT_EQ(content()->timerWordProgress(), progress);
    grab("notch-paused");
    controller->togglePlayback();
    clock.advance(std::chrono::milliseconds(200)); // resumed: the same time moves it on
    EXPECT_GT(content()->timerWordProgress(), progress);

    // Page done with a next page: the countdown and the next-page control.
    settings.setAutoNextPage(true);
    settings.setAutoNextPageDelay(3);
    content()->setTimerWordProgress(10);
    EXPECT_EQ(mainArea()->currentPage(), PrompterMainArea::Page::pageEnd);
    EXPECT_TRUE(shown(mainArea()->countdownLabel()));
    EXPECT_EQ(mainArea()->countdownLabel()->text(), "3");
    EXPECT_TRUE(shown(mainArea()->nextPageControl()));
    EXPECT_FALSE(shown(mainArea()->finishedRow()));
    image = grab("notch-page-done-countdown");
    EXPECT_TRUE(hasBrightPixel(image, QRect(mainArea()->countdownLabel()->mapTo(view, QPoint(0, 0)),
                                            mainArea()->countdownLabel()->size())));
    QTest::mouseClick(mainArea()->nextPageControl(), Qt::LeftButton);
    EXPECT_TRUE(advanceRequests > 0);
    EXPECT_FALSE(mainArea()->pageEnd()->isCountingDown());

    // The page picker from the control bar.
    QTest::mouseClick(controls()->pageButton(), Qt::LeftButton);
    EXPECT_EQ(mainArea()->currentPage(), PrompterMainArea::Page::picker);
    ASSERT_EQ(mainArea()->pickerRows().size(), 2);
    grab("notch-picker");
    QTest::mouseClick(mainArea()->pickerRows().at(1), Qt::LeftButton);
    EXPECT_FALSE(content()->showPagePicker());

    // Inline editor open.
    controller->toggleInspector(PelquinOverlayInspector::text);
    EXPECT_EQ(mainArea()->currentPage(), PrompterMainArea::Page::editor);
    EXPECT_EQ(mainArea()->inspectorView()->editor()->toPlainText(), pageText);
    EXPECT_FALSE(controls()->microphoneButton()->isEnabled());
    grab("notch-editor");
    controller->closeInspector();

    // The end of the session folds the island back into the notch.
    QPointer<NotchOverlayView> folding(view);
    controller->dismiss();
    EXPECT_FALSE(view->contentVisible());
    // 0.1 s, then 0.3 s of folding; the window closes at 0.4 s.
    clock.advance(std::chrono::milliseconds(NotchOverlayView::collapseDelayMs));
    ASSERT_TRUE(QTest::qWaitFor([&] { return folding && folding->expansion() < 1; }, pelquin::test::deadlineMs));
    EXPECT_TRUE(controller->isShowing());
    clock.advance(std::chrono::milliseconds(NotchOverlayView::collapseMs));
    EXPECT_FALSE(controller->isShowing());
}

// A desktop without a top panel has no menu-bar strip beside the notch: the
// header row then takes the elapsed time's height from the content, so the
// strip shows the time as the floating window does.
TEST_F(SurfacesTest, NotchStripShowsTheElapsedTimeWithoutATopPanel)
{
    show(OverlayMode::pinned);
    auto *view = controller->panel()->findChild<NotchOverlayView *>();
    ASSERT_NE(view, nullptr);
    ASSERT_EQ(controller->frameTracker()->menuBarHeight(), 0) << "the offscreen screen has no panel";
    clock.advance(std::chrono::milliseconds(NotchOverlayView::contentDelayMs));
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->expansion() == 1; }, pelquin::test::deadlineMs));
    clock.advance(std::chrono::seconds(5));

    const QImage image = grab("notch-elapsed-without-panel");
    ElapsedTimeView *elapsed = view->elapsedTime();
    EXPECT_EQ(elapsed->text(), "00:05");
    const QRect where(elapsed->mapTo(view, QPoint(0, 0)), elapsed->size());
    EXPECT_GE(where.height(), elapsed->sizeHint().height());
    EXPECT_TRUE(view->islandPath().contains(QPointF(where.center())));
    int lit = 0;
    for (int y = std::max(0, where.top()); y <= std::min(image.height() - 1, where.bottom()); ++y)
        for (int x = std::max(0, where.left()); x <= std::min(image.width() - 1, where.right()); ++x)
            if (qGray(image.pixel(x, y)) > 80)
                ++lit;
    EXPECT_GT(lit, 20) << "the digits are drawn";
    // Above the reading area, which keeps the rest of the island.
    EXPECT_LE(where.bottom(), mainArea()->mapTo(view, QPoint(0, 0)).y());

    // Turned off, the row gives its height back to the reading area.
    const int readingHeight = mainArea()->height();
    settings.setShowElapsedTime(false);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    EXPECT_FALSE(elapsed->isVisible());
    EXPECT_GT(mainArea()->height(), readingHeight);
}

// Following the voice with a recogniser that never hears anything (no sound
// server): nothing refreshes the reading view after it is laid out, and its
// text must still be on screen, not only in a fresh grab of the widgets.
TEST_F(SurfacesTest, WordTrackingShowsTheScriptBeforeAnyWordIsHeard)
{
    settings.setListeningMode(ListeningMode::wordTracking);
    show(OverlayMode::pinned);
    auto *view = controller->panel()->findChild<NotchOverlayView *>();
    ASSERT_NE(view, nullptr);
    clock.advance(std::chrono::milliseconds(NotchOverlayView::contentDelayMs));
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->expansion() == 1; }, pelquin::test::deadlineMs));
    SpeechScrollView *reading = mainArea()->readingView();
    ASSERT_NE(reading, nullptr);
    ASSERT_FALSE(recognizer()->isListening());
    // Past the fade-in of the content and the first scroll of the view.
    QTest::qWait(800);
    QWidget *panel = controller->panel();
    const QImage onScreen = panel->screen()->grabWindow(panel->winId()).toImage();
    onScreen.save(grabPath(QStringLiteral("notch-tracking-silent")));
    ASSERT_FALSE(onScreen.isNull());
    const QRect textArea(reading->mapTo(panel, QPoint(0, 0)), reading->size());
    EXPECT_TRUE(hasBrightPixel(onScreen, textArea));
}

namespace {

// The entrance a widget is making, stepped by hand.
MotionEffect *motionOf(QWidget *widget)
{
    return widget ? qobject_cast<MotionEffect *>(widget->graphicsEffect()) : nullptr;
}

void finishMotion(MotionEffect *effect)
{
    auto *animation = effect->findChild<QVariantAnimation *>();
    ASSERT_NE(animation, nullptr);
    animation->setCurrentTime(animation->duration());
    QCoreApplication::processEvents(); // the effect goes on the next turn
}

} // namespace

TEST_F(SurfacesTest, PanelsSwitchWithTheirTransitionsAndAChangeMidWayEndsOnTheRightPanel)
{
    show(OverlayMode::pinned, true);
    auto *view = controller->panel()->findChild<NotchOverlayView *>();
    clock.advance(std::chrono::milliseconds(NotchOverlayView::contentDelayMs));
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->expansion() == 1; }, pelquin::test::deadlineMs));
    QWidget *pageEnd = mainArea()->findChild<QWidget *>(QStringLiteral("pageEndPanel"));
    ASSERT_NE(pageEnd, nullptr);

    // The page end grows out of its centre as it fades in.
    content()->setTimerWordProgress(10);
    ASSERT_EQ(mainArea()->currentPage(), PrompterMainArea::Page::pageEnd);
    MotionEffect *growing = motionOf(pageEnd);
    ASSERT_NE(growing, nullptr);
    EXPECT_DOUBLE_EQ(growing->from().scale, 0.00001);
    EXPECT_EQ(growing->progress(), 0.0);
    auto *animation = growing->findChild<QVariantAnimation *>();
    ASSERT_NE(animation, nullptr);
    EXPECT_EQ(animation->duration(), PrompterMainArea::switchMs);
    animation->pause();
    animation->setCurrentTime(PrompterMainArea::switchMs / 2);
    EXPECT_NEAR(growing->progress(), 0.5, 0.01); // ease-in-out: half way at half time
    controller->panel()->grab().save(grabPath(QStringLiteral("notch-page-end-half-way")));

    // Mid-way the page picker opens: it fades in over the growing panel's place.
    content()->setShowPagePicker(true);
    ASSERT_EQ(mainArea()->currentPage(), PrompterMainArea::Page::picker);
    MotionEffect *fading = motionOf(mainArea()->findChild<QWidget *>(QStringLiteral("pagePicker")));
    ASSERT_NE(fading, nullptr);
    EXPECT_EQ(fading->from().scale, 1.0);
    EXPECT_EQ(fading->from().opacity, 0.0);
    // And closes again before either is done: the page end comes back and
    // grows anew; at the end nothing is left half drawn.
    content()->setShowPagePicker(false);
    ASSERT_EQ(mainArea()->currentPage(), PrompterMainArea::Page::pageEnd);
    MotionEffect *again = motionOf(pageEnd);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->progress(), 0.0);
    finishMotion(again);
    EXPECT_EQ(motionOf(pageEnd), nullptr);

    // Back to reading: under the notch the reading view comes down from the top.
    content()->setTimerWordProgress(2);
    ASSERT_EQ(mainArea()->currentPage(), PrompterMainArea::Page::reading);
    QWidget *holder = mainArea()->readingView()->parentWidget();
    MotionEffect *down = motionOf(holder);
    ASSERT_NE(down, nullptr);
    EXPECT_EQ(down->from().offset, QPointF(0, -1));
    finishMotion(down);
    EXPECT_EQ(motionOf(holder), nullptr);
}

TEST_F(SurfacesTest, FloatingCardScalesInAndAnEndDuringItLeavesItGone)
{
    show(OverlayMode::floating);
    auto *card = controller->panel()->findChild<FloatingOverlayView *>();
    ASSERT_NE(card, nullptr);
    MotionEffect *effect = motionOf(card);
    ASSERT_NE(effect, nullptr);
    EXPECT_DOUBLE_EQ(effect->from().scale, 0.9);
    auto *animation = effect->findChild<QVariantAnimation *>();
    ASSERT_NE(animation, nullptr);
    EXPECT_EQ(animation->duration(), FloatingOverlayView::appearMs);
    animation->pause();
    animation->setCurrentTime(FloatingOverlayView::appearMs / 2);
    const MotionEffect::Pose halfWay = MotionEffect::poseAt(effect->from(), effect->progress());
    EXPECT_GT(halfWay.scale, 0.9);
    EXPECT_LT(halfWay.scale, 1.0);
    EXPECT_TRUE(card->appeared());

    // The session ends while the card is still growing: it shrinks and fades
    // from where it is, and stays gone.
    controller->dismiss();
    EXPECT_FALSE(card->appeared());
    EXPECT_EQ(motionOf(card), effect);
    EXPECT_DOUBLE_EQ(animation->startValue().toDouble(), effect->progress());
    EXPECT_EQ(animation->duration(), FloatingOverlayView::disappearMs);
    animation->setCurrentTime(FloatingOverlayView::disappearMs);
    QCoreApplication::processEvents();
    EXPECT_EQ(effect->progress(), 0.0);
    EXPECT_EQ(motionOf(card), effect); // kept, drawing nothing, until the window closes
}

TEST_F(SurfacesTest, NothingLiesOverTheInlineEditorsCloseButton)
{
    settings.setShowElapsedTime(true);
    for (OverlayMode mode : {OverlayMode::floating, OverlayMode::pinned}) {
        show(mode);
        clock.advance(std::chrono::seconds(1));
        content()->setInspector(PelquinOverlayInspector::text);
        QWidget *window = controller->panel();
        PelquinOverlayInspectorView *inspector = mainArea()->inspectorView();
        ASSERT_NE(inspector, nullptr);
        ASSERT_TRUE(QTest::qWaitFor([&] { return shown(inspector->closeButton()); }, pelquin::test::deadlineMs));
        QTest::qWait(50);
        const QWidget *close = inspector->closeButton();
        const QRect closeRect(close->mapTo(window, QPoint(0, 0)), close->size());
        for (const ElapsedTimeView *elapsed : window->findChildren<ElapsedTimeView *>()) {
            if (!shown(elapsed))
                continue;
            const QRect rect(elapsed->mapTo(window, QPoint(0, 0)), elapsed->size());
            EXPECT_FALSE(rect.intersects(closeRect)) << int(mode);
        }
        content()->setInspector(PelquinOverlayInspector::none);
        controller->dismiss();
        clock.advance(std::chrono::seconds(1));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

TEST_F(SurfacesTest, FloatingCardShowsItsStatesAndTheLastPageDone)
{
    show(OverlayMode::floating, false);
    auto *view = controller->panel()->findChild<FloatingOverlayView *>();
    ASSERT_NE(view, nullptr);
    EXPECT_FALSE(view->followingCursor());
    EXPECT_NE(view->resizeHandle(), nullptr);
    EXPECT_NE(view->controls(), nullptr);
    EXPECT_TRUE(view->appeared());
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->graphicsEffect() == nullptr; }, pelquin::test::deadlineMs)); // faded in
    content()->setTimerWordProgress(2.5);
    QImage image = grab("floating-listening");
    // The card is opaque black inside and clear beyond the rounded corner.
    EXPECT_EQ(qAlpha(image.pixel(image.width() / 2, image.height() / 2)), 255);
    EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
    EXPECT_TRUE(shown(view->elapsedTime()));
    EXPECT_GT(view->elapsedTime()->x(), view->width() / 2);
    EXPECT_TRUE(hasBrightPixel(image, QRect(0, 0, image.width(), image.height() - 70)));

    controller->togglePlayback();
    grab("floating-paused");
    controller->togglePlayback();

    // The last page in a timer mode stays on the reading view.
    content()->setTimerWordProgress(10);
    EXPECT_EQ(mainArea()->currentPage(), PrompterMainArea::Page::reading);
    // In word tracking the finished last page shows "Готово".
    recognizer()->setRecognizedCharCount(content()->totalCharCount());
    settings.setListeningMode(ListeningMode::wordTracking);
    EXPECT_EQ(mainArea()->currentPage(), PrompterMainArea::Page::pageEnd);
    EXPECT_TRUE(shown(mainArea()->finishedRow()));
    EXPECT_FALSE(shown(mainArea()->nextPageControl()));
    EXPECT_FALSE(shown(mainArea()->countdownLabel()));
    image = grab("floating-last-page-done");
    EXPECT_TRUE(hasBrightPixel(image, QRect(mainArea()->finishedRow()->mapTo(view, QPoint(0, 0)),
                                            mainArea()->finishedRow()->size())));
    settings.setListeningMode(ListeningMode::classic);

    // Page done with a next page, counting down.
    content()->setHasNextPage(true);
    settings.setAutoNextPage(true);
    settings.setAutoNextPageDelay(5);
    content()->setTimerWordProgress(0);
    content()->setTimerWordProgress(10);
    EXPECT_EQ(mainArea()->countdownLabel()->text(), "5");
    grab("floating-page-done-countdown");
    content()->setTimerWordProgress(0);

    controller->toggleInspector(PelquinOverlayInspector::text);
    EXPECT_GE(controller->panel()->frame().height(), 310);
    grab("floating-editor");
}

TEST_F(SurfacesTest, PointerFollowingCardHasNoControlsEditorOrGrip)
{
    settings.setFollowCursorWhenUndocked(true);
    show(OverlayMode::floating, true);
    auto *view = controller->panel()->findChild<FloatingOverlayView *>();
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(view->followingCursor());
    EXPECT_EQ(view->controls(), nullptr);
    EXPECT_EQ(view->resizeHandle(), nullptr);
    content()->setInspector(PelquinOverlayInspector::text);
    EXPECT_EQ(mainArea()->currentPage(), PrompterMainArea::Page::reading);
    content()->setInspector(PelquinOverlayInspector::none);
    // The next page is a caption, not a button.
    content()->setTimerWordProgress(10);
    EXPECT_EQ(mainArea()->currentPage(), PrompterMainArea::Page::pageEnd);
    EXPECT_NE(qobject_cast<QLabel *>(mainArea()->nextPageControl()), nullptr);
    EXPECT_TRUE(mainArea()->pageEnd()->isCountingDown()); // autoNextPage is off
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->graphicsEffect() == nullptr; }, pelquin::test::deadlineMs)); // faded in
    grab("following-page-done");
}

TEST_F(SurfacesTest, ControlBarReflectsTheSessionAndSendsItsActions)
{
    show(OverlayMode::floating);
    PelquinPrompterControls *bar = controls();
    ASSERT_NE(bar, nullptr);
    // Progress: timed words, then the recognised share.
    content()->setTimerWordProgress(2.5);
    EXPECT_DOUBLE_EQ(bar->progress(), 0.25);
    EXPECT_DOUBLE_EQ(bar->levelView()->progress(), 0.25);
    settings.setListeningMode(ListeningMode::wordTracking);
    recognizer()->setRecognizedCharCount(10000);
    EXPECT_DOUBLE_EQ(bar->progress(), 1);
    settings.setListeningMode(ListeningMode::classic);

    // Microphone icon and tooltip by mode; spinner while starting.
    EXPECT_EQ(bar->microphoneButton()->symbol(), "mic.fill");
    EXPECT_EQ(bar->microphoneButton()->toolTip(), "Включить прокрутку за голосом");
    settings.setListeningMode(ListeningMode::silencePaused);
    EXPECT_EQ(bar->microphoneButton()->symbol(), "mic.slash.fill");
    EXPECT_EQ(bar->microphoneButton()->toolTip(), "Включить или выключить микрофон");
    recognizer()->setIsStarting(true);
    EXPECT_TRUE(bar->microphoneButton()->isSpinning());
    recognizer()->setIsStarting(false);
    settings.setListeningMode(ListeningMode::classic);

    // Error mark: the recogniser's trouble, while the session listens.
    settings.setListeningMode(ListeningMode::wordTracking);
    EXPECT_FALSE(shown(bar->errorMark()));
    recognizer()->setError("Microphone access denied");
    EXPECT_TRUE(shown(bar->errorMark()));
    EXPECT_EQ(bar->errorMark()->toolTip(), "Microphone access denied");
    // Scrolling on its own needs no microphone: nothing to warn of.
    settings.setListeningMode(ListeningMode::classic);
    EXPECT_FALSE(shown(bar->errorMark()));
    EXPECT_TRUE(bar->errorMark()->toolTip().isEmpty());
    settings.setListeningMode(ListeningMode::silencePaused);
    EXPECT_TRUE(shown(bar->errorMark()));
    recognizer()->setError(QString());
    EXPECT_FALSE(shown(bar->errorMark()));
    settings.setListeningMode(ListeningMode::classic);

    // Text size steps of 2 between 14 and 64.
    struct Case
    {
        double size;
        bool smaller;
        double expected;
    };
    for (const Case c : {Case{15, true, 14}, Case{63, false, 64}, Case{20, true, 18}, Case{20, false, 22}}) {
        settings.setCustomFontSize(c.size);
        QTest::mouseClick(c.smaller ? bar->smallerButton() : bar->largerButton(), Qt::LeftButton);
        EXPECT_EQ(settings.customFontSize(), c.expected) << c.size;
    }
    settings.setCustomFontSize(14);
    EXPECT_FALSE(bar->smallerButton()->isEnabled());
    EXPECT_DOUBLE_EQ(bar->smallerButton()->labelOpacity(), 0.35);
    settings.setCustomFontSize(64);
    EXPECT_FALSE(bar->largerButton()->isEnabled());

    // One page: no page button.
    content()->setPageCount(1);
    EXPECT_FALSE(shown(bar->pageButton()));
    content()->setPageCount(5);
    content()->setCurrentPageIndex(1);
    EXPECT_EQ(bar->pageButton()->text(), "2/5");

    // Edit: the button turns yellow; the page button closes the editor first.
    QTest::mouseClick(bar->editButton(), Qt::LeftButton);
    EXPECT_EQ(content()->inspector(), PelquinOverlayInspector::text);
    EXPECT_EQ(bar->editButton()->colour().rgb(), PelquinColors::yellow.rgb());
    QTest::mouseClick(bar->microphoneButton(), Qt::LeftButton);
    EXPECT_EQ(settings.listeningMode(), ListeningMode::classic); // disabled
    QTest::mouseClick(bar->pageButton(), Qt::LeftButton);
    EXPECT_EQ(content()->inspector(), PelquinOverlayInspector::none);
    EXPECT_TRUE(content()->showPagePicker());

    // Pin: moves the floating prompter under the notch.
    EXPECT_EQ(bar->pinButton()->symbol(), "pin");
    QTest::mouseClick(bar->pinButton(), Qt::LeftButton);
    EXPECT_EQ(settings.overlayMode(), OverlayMode::pinned);
    ASSERT_TRUE(controller->isShowing());
    EXPECT_EQ(controller->panel()->kind(), PrompterPanel::Kind::pinned);
    EXPECT_EQ(controls()->pinButton()->symbol(), "pin.fill");

    // Finish.
    QTest::mouseClick(controls()->finishButton(), Qt::LeftButton);
    EXPECT_TRUE(controller->isDismissing());
}

// The inline editor is white on the prompter's black whatever the
// application's appearance: its scroll bar too, never a light groove.
TEST_F(SurfacesTest, TheInlineEditorsScrollBarStaysDarkOnTheBlackPrompter)
{
    show(OverlayMode::floating);
    QTest::mouseClick(controls()->editButton(), Qt::LeftButton);
    PelquinOverlayInspectorView *editor = mainArea()->inspectorView();
    ASSERT_TRUE(shown(editor));
    QStringList lines;
    for (int i = 0; i < 80; ++i)
        lines << QStringLiteral("Строка %1 длинного текста для прокрутки.").arg(i);
    editor->editor()->setPlainText(lines.join(QLatin1Char('\n')));
    QCoreApplication::processEvents();
    QScrollBar *bar = editor->editor()->verticalScrollBar();
    ASSERT_TRUE(bar->isVisible());
    // The bar as drawn over the prompter's black.
    QImage image(bar->size(), QImage::Format_RGB32);
    image.fill(Qt::black);
    {
        QPainter painter(&image);
        painter.drawPixmap(0, 0, bar->grab());
    }
    int lightest = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            lightest = std::max(lightest, image.pixelColor(x, y).lightness());
    EXPECT_LT(lightest, 140) << "a light scroll bar on the black prompter";
    controller->toggleInspector(PelquinOverlayInspector::text);
}

TEST_F(SurfacesTest, InlineEditReachesTheServicePageAndKeepsTheReadingPosition)
{
    show(OverlayMode::floating);
    content()->setTimerWordProgress(4.5);
    recognizer()->setRecognizedCharCount(12);
    QTest::mouseClick(controls()->editButton(), Qt::LeftButton);
    PelquinOverlayInspectorView *editor = mainArea()->inspectorView();
    ASSERT_TRUE(shown(editor));
    EXPECT_EQ(editor->titleLabel()->text(), "Изменить текст");
    EXPECT_EQ(editor->wordCountLabel()->text(), "10 слов");

    // A draft of blanks is refused; the next keystroke clears the message.
    editor->editor()->setPlainText(QStringLiteral("  \n\n "));
    EXPECT_EQ(editor->wordCountLabel()->text(), "0 слов");
    QTest::mouseClick(editor->saveButton(), Qt::LeftButton);
    EXPECT_EQ(content()->inspector(), PelquinOverlayInspector::text);
    ASSERT_TRUE(shown(editor->errorLabel()));
    EXPECT_EQ(editor->errorLabel()->text(), "Введите текст перед сохранением.");
    editor->editor()->setFocus();
    QTest::keyClicks(editor->editor(), "x");
    EXPECT_FALSE(content()->editError().has_value());
    EXPECT_FALSE(shown(editor->errorLabel()));

    // Cancel discards the draft.
    QTest::mouseClick(editor->cancelButton(), Qt::LeftButton);
    EXPECT_EQ(content()->inspector(), PelquinOverlayInspector::none);
    EXPECT_EQ(pages.pages.at(0), pageText);
    EXPECT_FALSE(content()->isPlaybackPaused());

    // Ctrl+Return saves: the service stores the trimmed text as the page and
    // the prompter keeps its place.
    controller->toggleInspector(PelquinOverlayInspector::text);
    EXPECT_EQ(editor->editor()->toPlainText(), pageText);
    editor->editor()->setPlainText(QStringLiteral("\n\nOne two three four five six seven.\n\n"));
    EXPECT_EQ(editor->wordCountLabel()->text(), "7 слов");
    QTest::keyClick(editor->editor(), Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(pages.pages.at(0), "One two three four five six seven.");
    EXPECT_EQ(content()->inspector(), PelquinOverlayInspector::none);
    EXPECT_EQ(controller->sourceText(), "One two three four five six seven.");
    EXPECT_EQ(content()->words().size(), 7);
    EXPECT_DOUBLE_EQ(content()->timerWordProgress(), 4.5);
    EXPECT_EQ(mainArea()->readingView()->words().size(), 7);

    // A page that no longer exists: the service's message, editor stays open.
    pages.current = 7;
    controller->toggleInspector(PelquinOverlayInspector::text);
    controller->saveInlineText();
    EXPECT_EQ(content()->editError(),
              std::optional<QString>("Страница больше недоступна. Закройте показ и откройте текст снова."));
    EXPECT_EQ(content()->inspector(), PelquinOverlayInspector::text);
    // Esc closes the editor without saving.
    QTest::keyClick(editor->editor(), Qt::Key_Escape);
    EXPECT_EQ(content()->inspector(), PelquinOverlayInspector::none);
}

TEST(PrompterSymbols, EverySymbolTheViewsUseIsDrawn)
{
    for (const char *name : {"mic.fill", "mic.slash.fill", "xmark", "textformat.size.smaller", "textformat.size.larger",
                             "square.and.pencil", "pin", "pin.fill", "exclamationmark.triangle", "forward.fill",
                             "play.fill", "checkmark.circle.fill"}) {
        QImage image(24, 24, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        PelquinSymbols::draw(painter, QString::fromLatin1(name), QRectF(2, 2, 20, 20), Qt::white,
                             PelquinSymbols::Style::Overlay);
        painter.end();
        EXPECT_TRUE(PelquinSymbols::names(PelquinSymbols::Style::Overlay).contains(QString::fromLatin1(name)));
        EXPECT_TRUE(hasBrightPixel(image, image.rect())) << name;
    }
}

// The picker is made when it opens: pages added and previews changed while
// the reader reads are all in it, and while it is open it follows them.
TEST_F(SurfacesTest, PagePickerOpensWithThePagesAsTheyAreThen)
{
    show(OverlayMode::floating, true);
    const auto rowImages = [&] {
        settle();
        QList<QImage> images;
        for (QWidget *row : mainArea()->pickerRows())
            images << row->grab().toImage();
        return images;
    };
    content()->setShowPagePicker(true);
    const QList<QImage> first = rowImages();
    ASSERT_EQ(first.size(), 2);
    content()->setShowPagePicker(false);
    ASSERT_EQ(mainArea()->currentPage(), PrompterMainArea::Page::reading);

    // Changed while closed.
    content()->setPageCount(3);
    content()->setPagePreviews({QStringLiteral("Новое начало"), QStringLiteral("Second page"), QStringLiteral("Третья")});
    content()->setShowPagePicker(true);
    ASSERT_EQ(mainArea()->currentPage(), PrompterMainArea::Page::picker);
    const QList<QImage> reopened = rowImages();
    ASSERT_EQ(reopened.size(), 3);
    EXPECT_NE(reopened.at(0), first.at(0));

    // Changed while open: the same rows as a picker opened on them.
    content()->setPagePreviews({QStringLiteral("One two three four five."), QStringLiteral("Second page"),
                                QStringLiteral("Третья")});
    const QList<QImage> followed = rowImages();
    ASSERT_EQ(followed.size(), 3);
    EXPECT_EQ(followed.at(0), first.at(0));
    content()->setShowPagePicker(false);
    content()->setShowPagePicker(true);
    EXPECT_EQ(rowImages(), followed);
}

// A script of as many pages as the program holds: every row's number is
// whole in its frame, the last one's four digits too, under the notch and in
// the floating card.
TEST_F(SurfacesTest, PagePickerNumbersFitUpToTheLastPage)
{
    const int pages = int(ScriptLimits::maxPages);
    QStringList previews;
    for (int i = 0; i < pages; ++i)
        previews << QStringLiteral("Страница %1").arg(i + 1);
    for (const OverlayMode mode : {OverlayMode::pinned, OverlayMode::floating}) {
        SCOPED_TRACE(int(mode));
        showGrown(mode);
        content()->setPageCount(pages);
        content()->setPagePreviews(previews);
        content()->setShowPagePicker(true);
        ASSERT_EQ(mainArea()->currentPage(), PrompterMainArea::Page::picker);
        settle();
        const QList<QWidget *> rows = mainArea()->pickerRows();
        ASSERT_EQ(rows.size(), pages);
        int frameWidth = -1;
        for (const int index : {0, 9, 99, pages - 1}) {
            const auto *number = rows.at(index)->findChild<QLabel *>(QStringLiteral("pickerNumber"));
            ASSERT_NE(number, nullptr);
            EXPECT_EQ(number->text(), QString::number(index + 1));
            EXPECT_LE(number->fontMetrics().horizontalAdvance(number->text()), number->contentsRect().width())
                << number->text().toStdString();
            EXPECT_TRUE(rows.at(index)->rect().contains(number->geometry()));
            // One column for all: the previews line up.
            if (frameWidth >= 0)
                EXPECT_EQ(number->width(), frameWidth);
            frameWidth = number->width();
        }
        rows.last()->grab().save(grabPath(mode == OverlayMode::pinned ? QStringLiteral("notch-picker-row-1000")
                                                                      : QStringLiteral("floating-picker-row-1000")));
        closeSession();
    }
}

// Every row of the picker reads on its fill, the current page's too: its
// number in yellow and its preview stand out as body text must (a contrast
// of at least 4.5), under the notch and in the floating card.
TEST_F(SurfacesTest, PagePickerRowsReadOnTheirFill)
{
    for (const OverlayMode mode : {OverlayMode::pinned, OverlayMode::floating}) {
        SCOPED_TRACE(int(mode));
        showGrown(mode);
        content()->setShowPagePicker(true);
        ASSERT_EQ(mainArea()->currentPage(), PrompterMainArea::Page::picker);
        const QImage panel = grab(mode == OverlayMode::pinned ? QStringLiteral("notch-picker-contrast")
                                                              : QStringLiteral("floating-picker-contrast"));
        const QList<QWidget *> rows = mainArea()->pickerRows();
        ASSERT_EQ(rows.size(), 2);
        for (int index = 0; index < rows.size(); ++index) {
            SCOPED_TRACE(index);
            QWidget *row = rows.at(index);
            const QRect area(row->mapTo(controller->panel(), QPoint(0, 0)), row->size());
            // The fill, where the row holds nothing: right of its preview's text.
            const QColor fill = panel.pixelColor(area.right() - 3, area.center().y());
            const auto *number = row->findChild<QLabel *>(QStringLiteral("pickerNumber"));
            ASSERT_NE(number, nullptr);
            const QRect numberArea(number->mapTo(controller->panel(), QPoint(0, 0)), number->size());
            const QColor numberInk = contrast::inkOf(panel, numberArea, fill);
            EXPECT_GE(contrast::ratio(numberInk, fill), 4.5)
                << "number " << numberInk.name().toStdString() << " on " << fill.name().toStdString();
            const QRect previewArea(numberArea.right() + 4, area.top(), area.right() - numberArea.right() - 40,
                                    area.height());
            EXPECT_GE(contrast::ratio(contrast::inkOf(panel, previewArea, fill), fill), 4.5);
            if (index == 0) {
                // The current page: its number is the yellow of highlights.
                EXPECT_GT(numberInk.red(), 200);
                EXPECT_GT(numberInk.green(), 150);
                EXPECT_LT(numberInk.blue(), 100);
            }
        }
        closeSession();
    }
}

// In the floating card the clock stands in the top right corner: the
// picker's rows scroll below it, never under it.
TEST_F(SurfacesTest, PagePickerRowsScrollBelowTheFloatingCardsClock)
{
    show(OverlayMode::floating, true);
    QStringList previews;
    for (int i = 0; i < 40; ++i)
        previews << QStringLiteral("Страница %1, её первые слова").arg(i + 1);
    content()->setPageCount(int(previews.size()));
    content()->setPagePreviews(previews);
    content()->setShowPagePicker(true);
    ASSERT_EQ(mainArea()->currentPage(), PrompterMainArea::Page::picker);
    settle();
    auto *elapsed = controller->panel()->findChild<ElapsedTimeView *>();
    ASSERT_NE(elapsed, nullptr);
    ASSERT_TRUE(shown(elapsed));
    const QRect clockArea(elapsed->mapTo(controller->panel(), QPoint(0, 0)), elapsed->size());
    auto *scroll = mainArea()->findChild<QScrollArea *>();
    ASSERT_NE(scroll, nullptr);
    QWidget *viewport = scroll->viewport();
    for (const int step : {0, 1, 2, 3}) {
        SCOPED_TRACE(step);
        scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum() * step / 3);
        QCoreApplication::processEvents();
        const QRect shownArea(viewport->mapTo(controller->panel(), QPoint(0, 0)), viewport->size());
        for (QWidget *row : mainArea()->pickerRows()) {
            const QRect rowArea = QRect(row->mapTo(controller->panel(), QPoint(0, 0)), row->size()) & shownArea;
            EXPECT_FALSE(rowArea.intersects(clockArea))
                << "row " << row->accessibleName().toStdString() << " at " << rowArea.y() << " under the clock at "
                << clockArea.y() << "-" << clockArea.bottom();
        }
        if (step == 2)
            grab(QStringLiteral("floating-picker-scrolled"));
    }
}

// A page picker row holds one line: a preview with line breaks or runs of
// blanks in it draws as its words on one line, elided at the tail, just as
// the same words with single spaces would.
TEST_F(SurfacesTest, PagePickerRowsDrawOneLineWhateverBreaksThePreviewHolds)
{
    for (const OverlayMode mode : {OverlayMode::pinned, OverlayMode::floating}) {
        show(mode, true);
        if (auto *notch = controller->panel()->findChild<NotchOverlayView *>()) {
            clock.advance(std::chrono::milliseconds(NotchOverlayView::contentDelayMs));
            ASSERT_TRUE(QTest::qWaitFor([&] { return notch->expansion() == 1; }, 60000));
        }
        content()->setShowPagePicker(true);
        ASSERT_EQ(mainArea()->currentPage(), PrompterMainArea::Page::picker);
        const auto rowShot = [&](const QString &preview) {
            content()->setPagePreviews({preview, QStringLiteral("Second page")});
            settle();
            EXPECT_EQ(mainArea()->pickerRows().size(), 2);
            QWidget *row = mainArea()->pickerRows().value(0);
            return row ? row->grab().toImage() : QImage();
        };
        struct Case
        {
            const char16_t *preview, *oneLine;
        };
        for (const Case &c : {Case{u"Первая строка\nвторая строка", u"Первая строка вторая строка"},
                              Case{u"Абзац\r\n\r\n  следующий", u"Абзац следующий"},
                              Case{u"\nС переноса\u2029и\tдальше", u"С переноса и дальше"},
                              Case{u"Очень длинная первая строка этой страницы\nи ещё одна строка после неё",
                                   u"Очень длинная первая строка этой страницы и ещё одна строка после неё"}}) {
            const QString preview = QString::fromUtf16(c.preview);
            const QImage broken = rowShot(preview);
            const QImage plain = rowShot(QString::fromUtf16(c.oneLine));
            ASSERT_FALSE(plain.isNull());
            EXPECT_EQ(broken, plain) << "mode " << int(mode) << ": " << preview.toStdString();
            if (broken != plain)
                broken.save(grabPath(QStringLiteral("picker-row-broken")));
        }
        grab(mode == OverlayMode::pinned ? QStringLiteral("notch-picker-long-preview")
                                         : QStringLiteral("floating-picker-long-preview"));
        controller->dismiss();
        clock.advance(std::chrono::seconds(1));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}
