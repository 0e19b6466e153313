// The messenger shell in an offscreen window over an AppState whose chat list comes from a
// scripted service: the two layouts and their breakpoints, the open chat's entry, exit and
// swipe back, the section cross-fade, the notification card, and the keyboard and names a
// screen reader meets.
#include "live_messenger/live_messenger_view_model.h"
#include "live_messenger/messenger_motion.h"
#include "state/store_fixtures.h"
#include "state/store_test_access.h"
#include "state/store_wait.h"
#include "state/wait.h"
#include "ui/qml_fixture.h"

#include <QAccessible>
#include <QSignalSpy>
#include <QtQml/qqmlextensionplugin.h>

// The shell loads the call banners from their module.
Q_IMPORT_QML_PLUGIN(Tavelin_LiveCallsPlugin)

namespace tavelin {
namespace {

using namespace testsupport;

// Timers that fire only when the test says so.
struct ManualClock {
    // The handle only observes the object that the factory returned. When the owner destroys that
    // object the pointer turns null, and that is how a cancelled timer is told from a running one.
    struct Pending {
        std::chrono::milliseconds delay;
        std::function<void()> fire;
        QPointer<QObject> handle;
    };
    std::vector<Pending> timers;
    // The callback keeps a pointer to this clock, so the clock must outlive whoever holds the
    // factory. Entries stay in the list after they fire or are cancelled, so the list's size
    // counts the timers ever requested, not those still running.
    TimerFactory factory()
    {
        return [this](std::chrono::milliseconds delay, std::function<void()> fire) {
            auto handle = std::make_unique<QObject>();
            timers.push_back({delay, std::move(fire), handle.get()});
            return handle;
        };
    }
    void fireLast()
    {
        // An object released through deleteLater is still alive until its event is handled.
        // Handling these events first makes a timer cancelled that way show a null handle below.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // A failed assertion here returns from this helper only. The test is marked failed but its
        // body goes on after the call.
        ASSERT_FALSE(timers.empty());
        ASSERT_FALSE(timers.back().handle.isNull()) << "the timer was cancelled";
        timers.back().fire();
    }
};

// Fixture for the whole shell: a scripted service feeds an AppState, the QML window draws it, and
// the view model found in that window gets the manual clock. Animations still run in real time, so
// tests wait for them, while the card's and the exit's timers move only through the clock.
class Shell : public testing::QmlFixture {
protected:
    Shell()
    {
        extraImports = "import Tavelin.LiveMessenger\n";
        // The chats are scripted before the load below asks for them. Their titles return in the
        // tests as conversation titles and as the title of a notification card.
        service.chats = {chat(QStringLiteral("c1"), QStringLiteral("Алиса Смирнова")),
                         chat(QStringLiteral("c2"), QStringLiteral("Команда Tavelin"))};
        AppStateOptions options;
        options.apiBaseUrl = QUrl(service.server.baseUrl());
        options.extraCaFile = service.server.caFile();
        state = std::make_unique<AppState>(std::move(options));
        // The user is u-a, while the messages built by incoming() come from u-b, so they count as
        // another person's. Signing in comes before the chat list is requested.
        StoreTestAccess::signIn(*state, QStringLiteral("u-a"), QStringLiteral("token-a"));
        finish(state->loadChats());
    }
    ~Shell() override
    {
        // The window belongs to the base class and would otherwise be destroyed after the state
        // and the clock, which its QML and view model still use. It has to go first.
        window.reset();
        settle();
        // Work started by the state may still be running when a test ends. The state is destroyed
        // right after this body, so the cache write and the chat reload are waited out here.
        waitUntil([&] { return !StoreTestAccess::cacheWriteRunning(*state) && !StoreTestAccess::chatsReloadRunning(*state); });
        // The motion settings sit in one instance shared by the whole process. Without this reset
        // a test that called noMotion() would switch off the animations of the tests after it.
        MessengerMotion::instance()->setAccessibleNavigation(false);
        MessengerMotion::instance()->setAnimationsDisabled(false);
    }

    // Builds a fresh window around the existing state and points viewModel at the new shell's
    // model. Tests that try several widths reset the window and call this again. It returns null
    // when the window could not be shown, so callers assert on it.
    QQuickWindow* showShell(int width, int height = 800)
    {
        QQuickWindow* shown = show(R"(
  property var appState: null
  LiveMessenger { objectName: "messenger"; anchors.fill: parent; state: appState; focus: true }
)",
                                   width, height, {{QStringLiteral("appState"), QVariant::fromValue<QObject*>(state.get())}});
        if (shown) {
            viewModel = shown->findChild<LiveMessengerViewModel*>();
            EXPECT_NE(viewModel, nullptr);
            // The factory is replaced only once the shell has loaded, so the clock sees the timers
            // requested from here on.
            if (viewModel)
                viewModel->setTimerFactory(clock.factory());
            // Keyboard tests count Tab presses from here: with the focus on the shell itself, the
            // first Tab lands on the first header button.
            find("messenger")->forceActiveFocus();
        }
        return shown;
    }

    // Called before showShell() so that the shell is built with motion already off. The destructor
    // turns it on again.
    static void noMotion() { MessengerMotion::instance()->setAnimationsDisabled(true); }
    QQuickItem* focused() const { return window ? window->activeFocusItem() : nullptr; }
    void key(Qt::Key k, Qt::KeyboardModifiers modifiers = Qt::NoModifier) { QTest::keyClick(window.get(), k, modifiers); }
    // False means either that no such item exists or that it, or a parent, is hidden. Where the
    // difference matters, the tests compare find() with null instead. Opacity plays no part in
    // this.
    bool visible(const char* name) const
    {
        QQuickItem* item = find(name);
        return item && item->isVisible();
    }
    // Walks up the visual parents. An item counts as inside itself, and a null item or a null
    // ancestor gives false.
    static bool isInside(QQuickItem* item, QQuickItem* ancestor)
    {
        for (QQuickItem* p = item; p; p = p->parentItem())
            if (p == ancestor)
                return true;
        return false;
    }

    // The chat id decides the card's title: for c1 or c2 it is the chat's title, for an id outside
    // the list it is the sender's name set here.
    ChatMessage incoming(const QString& id, const QString& chatId, const QString& text)
    {
        ChatMessage m;
        m.id = id;
        m.chatId = chatId;
        m.senderId = QStringLiteral("u-b");
        m.text = text;
        m.sender.id = QStringLiteral("u-b");
        m.sender.displayName = QStringLiteral("Борис Петров");
        return m;
    }
    // The card on show (one that is leaving may still fade out beside it).
    QQuickItem* card() const
    {
        // During a replacement two cards exist at once, so the area's own property is asked which
        // one is current instead of searching by name. The result is null when the area or the
        // card is missing.
        QQuickItem* area = find("notificationArea");
        return area ? area->property("card").value<QQuickItem*>() : nullptr;
    }

    // A drag from (x0, y) to the right by `distance` in steps of `step` pixels, `delay` ms apart.
    void drag(int x0, int distance, int step, int delay, int y = 400)
    {
        QTest::mousePress(window.get(), Qt::LeftButton, Qt::NoModifier, QPoint(x0, y));
        int x = x0;
        while (x < x0 + distance) {
            // The last step is cut short so that the pointer ends exactly at the distance asked
            // for: 106 in steps of 8 makes thirteen full steps to 104 and one of 2.
            x = std::min(x0 + distance, x + step);
            QTest::mouseMove(window.get(), QPoint(x, y), delay);
        }
        // The release follows the last move by 1 ms. A longer pause would lower the speed at the
        // end, which the flick case depends on.
        QTest::mouseRelease(window.get(), Qt::LeftButton, Qt::NoModifier, QPoint(x, y), 1);
    }

    // Declared before the state so that it is destroyed after it: the state is connected to this
    // service's server.
    ChatService service;
    std::unique_ptr<AppState> state;
    ManualClock clock;
    // Owned by the QML window. It dangles after window.reset() until the next showShell().
    LiveMessengerViewModel* viewModel = nullptr;
};

TEST_F(Shell, TwoPanesFrom850AndOneBelow)
{
    // 849 and 850 sit on either side of the breakpoint; 420 and 1280 are a plain phone and desktop
    // width.
    const struct {
        int width;
        bool wide;
    } cases[] = {{850, true}, {849, false}, {1280, true}, {420, false}};
    for (const auto& c : cases) {
        ASSERT_TRUE(showShell(c.width)) << c.width;
        EXPECT_EQ(find("wideLayout") != nullptr, c.wide) << c.width;
        EXPECT_EQ(find("narrowLayout") != nullptr, !c.wide) << c.width;
        if (c.wide) {
            EXPECT_EQ(find("navigationPane")->width(), 370.0);
            EXPECT_EQ(find("paneDivider")->x(), 370.0);
            EXPECT_EQ(find("paneDivider")->width(), 1.0);
            EXPECT_EQ(find("rightPane")->x(), 371.0);
            // The pane takes what the 370 of navigation and the 1 of divider leave: 479 at a width
            // of 850, 909 at 1280.
            EXPECT_EQ(find("rightPane")->width(), c.width - 371.0);
            EXPECT_TRUE(visible("desktopWelcome"));
        } else {
            EXPECT_TRUE(visible("topBar"));
            EXPECT_TRUE(visible("quenBottomBar"));
            EXPECT_EQ(find("quenBottomBar")->height(), 64.0);
        }
        // Each width gets a newly built shell. Crossing the breakpoint in a living window is the
        // next test's subject.
        window.reset();
        settle();
    }
}

TEST_F(Shell, ResizingAcrossTheBreakpointKeepsTheShellsState)
{
    ASSERT_TRUE(showShell(1000));
    viewModel->select(QStringLiteral("c2"));
    viewModel->setChatSearchText(QStringLiteral("ком"));
    settle();
    EXPECT_TRUE(visible("conversation"));
    EXPECT_FALSE(visible("desktopWelcome"));
    // Switching sections keeps the chat on the right.
    viewModel->setSection(1);
    settle();
    EXPECT_TRUE(visible("conversation"));
    EXPECT_EQ(find("conversationTitle")->property("text").toString(), QStringLiteral("Команда Tavelin"));

    // Going from 1000 to 600 swaps the layout under a living shell. The same viewModel pointer is
    // used afterwards, so the model has to belong to the shell and not to either layout.
    window->setWidth(600);
    settle();
    ASSERT_NE(find("narrowLayout"), nullptr);
    // The open chat is the whole screen on the narrow layout.
    EXPECT_FALSE(visible("narrowHome"));
    EXPECT_NE(find("chat-c2"), nullptr);
    EXPECT_EQ(viewModel->chatSearchText(), QStringLiteral("ком"));
}

TEST_F(Shell, GroupButtonOnlyFrom350)
{
    // One pixel on either side of the limit. The new chat button has no such limit and must show
    // at both widths.
    for (const int width : {349, 350}) {
        ASSERT_TRUE(showShell(width));
        EXPECT_EQ(visible("topGroupButton"), width >= 350) << width;
        EXPECT_TRUE(visible("topNewChatButton")) << width;
        // Other sections carry no buttons of the chats.
        viewModel->setSection(2);
        settle();
        EXPECT_FALSE(visible("topGroupButton"));
        EXPECT_FALSE(visible("topNewChatButton"));
        window.reset();
        settle();
    }
}

TEST_F(Shell, NarrowChatEntersAndClosesAfterItsExit)
{
    ASSERT_TRUE(showShell(420));
    viewModel->select(QStringLiteral("c1"));
    settle();
    ASSERT_NE(find("chat-c1"), nullptr);
    EXPECT_FALSE(visible("narrowHome"));
    // Its progress runs from 0, off to the side, to 1, in place, and its first child is the item
    // that moves. At 420 wide the 8 % is 33.6 pixels.
    QQuickItem* transition = find("chatTransition");
    ASSERT_NE(transition, nullptr);
    // It enters: from 8 % of the width to the right and partly transparent, to its place.
    EXPECT_LT(transition->property("progress").toReal(), 1.0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return transition->property("progress").toReal() == 1.0; }, 2000));
    EXPECT_EQ(transition->childItems().first()->x(), 0.0);

    // The back button closes it; a second close within the 210 ms does nothing more.
    QSignalSpy closing(viewModel, &LiveMessengerViewModel::closingChanged);
    clickItem(find("backButton")); // under the swipe edge: the tap still reaches it
    EXPECT_TRUE(viewModel->closing());
    viewModel->closeSelectedChat();
    // The size counts every request, so 1 shows that the second close did not start another timer.
    ASSERT_EQ(clock.timers.size(), 1U);
    EXPECT_EQ(clock.timers[0].delay, std::chrono::milliseconds(210));
    // The exit runs back while the chat is still there.
    QTest::qWait(100);
    // The exit animation runs in real time but its end waits for the manual clock. The chat
    // therefore cannot vanish before these checks, however long the wait above really took.
    EXPECT_LT(transition->property("progress").toReal(), 1.0);
    EXPECT_GT(transition->childItems().first()->x(), 0.0);
    clock.fireLast();
    settle();
    EXPECT_EQ(find("chat-c1"), nullptr);
    EXPECT_TRUE(visible("narrowHome"));
    // One change when the back button starts the exit and one when the timer ends it. The second
    // close added none.
    EXPECT_EQ(closing.count(), 2);
}

TEST_F(Shell, WithoutMotionTheChatGoesAtOnceAndSectionsSwitchAtOnce)
{
    noMotion();
    ASSERT_TRUE(showShell(420));
    viewModel->select(QStringLiteral("c1"));
    settle();
    QQuickItem* transition = find("chatTransition");
    ASSERT_NE(transition, nullptr);
    EXPECT_EQ(transition->childItems().first()->x(), 0.0);
    EXPECT_EQ(transition->childItems().first()->opacity(), 1.0);
    clickItem(find("backButton"));
    // With motion off the close does not pass through the 210 ms timer at all, so there is nothing
    // to fire before the chat is gone.
    EXPECT_TRUE(clock.timers.empty());
    settle();
    EXPECT_EQ(find("chat-c1"), nullptr);

    // Escape from inside the conversation closes it too, on the narrow layout.
    viewModel->select(QStringLiteral("c2"));
    settle();
    ASSERT_NE(find("chat-c2"), nullptr);
    ASSERT_NE(focused(), nullptr);
    EXPECT_TRUE(isInside(focused(), find("chat-c2"))) << "the open conversation has the keyboard";
    key(Qt::Key_Escape);
    settle();
    EXPECT_EQ(find("chat-c2"), nullptr);

    viewModel->setSection(1);
    // There is no settle() after setSection(), so the new values must be in place by the time the
    // call returns.
    EXPECT_EQ(find("sectionSlot1")->opacity(), 1.0);
    EXPECT_EQ(find("sectionSlot1")->x(), 0.0);
    EXPECT_EQ(find("sectionSlot0")->opacity(), 0.0);
    EXPECT_FALSE(find("sectionSlot0")->isVisible());
}

TEST_F(Shell, SectionsCrossFadeOver220Milliseconds)
{
    ASSERT_TRUE(showShell(420));
    QQuickItem* chats = find("sectionSlot0");
    viewModel->setSection(3);
    QQuickItem* settings = find("sectionSlot3");
    ASSERT_NE(settings, nullptr);
    QTest::qWait(60);
    // Half way: both drawn, the new one still to the right of its place.
    EXPECT_GT(settings->opacity(), 0.0);
    EXPECT_LT(settings->opacity(), 1.0);
    EXPECT_GT(settings->x(), 0.0);
    // 2.5 % of 420 is 10.5 pixels. The checks at this point are ranges, because a wait may last
    // longer than asked and the exact frame is not known.
    EXPECT_LE(settings->x(), 420 * 0.025);
    EXPECT_GT(chats->opacity(), 0.0);
    // Both ends are awaited together, since the two fades need not finish on the same frame.
    ASSERT_TRUE(QTest::qWaitFor([&] { return settings->opacity() == 1.0 && chats->opacity() == 0.0; }, 1000));
    EXPECT_EQ(settings->x(), 0.0);
    // Transparency alone would leave the old section open to clicks and focus; an invisible item
    // receives neither.
    EXPECT_FALSE(chats->isVisible());
}

TEST_F(Shell, SwipeBackFromTheLeftEdge)
{
    // 420 wide: 24 % is 100.8 pixels.
    const struct {
        // Start, distance and step are in pixels, delay in milliseconds. The first case travels
        // 200, far beyond the 100.8 needed, so only its start can rule it out. 106 is 25.2 % and
        // goes back by distance. 60 is 14.3 % at 0.15 pixels per ms and does neither. 48 is just
        // 11.4 %, but at 2 pixels per ms its speed is enough.
        const char* what;
        int start, distance, step, delay;
        bool back;
    } cases[] = {
        {"starts 29 from the edge", 29, 200, 10, 30, false},
        {"starts at 20, let go after 25 %", 20, 106, 8, 30, true},
        {"starts at 20, let go after 14 %, slowly", 20, 60, 6, 40, false},
        {"a short fast flick", 20, 48, 16, 8, true},
        {"starts at 0", 0, 120, 10, 30, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(showShell(420));
        viewModel->select(QStringLiteral("c1"));
        settle();
        QQuickItem* swipe = find("chat-c1");
        ASSERT_NE(swipe, nullptr);
        QTest::qWait(350); // the entry has run
        drag(c.start, c.distance, c.step, c.delay);
        if (c.back) {
            EXPECT_TRUE(QTest::qWaitFor([&] { return swipe->property("offset").toReal() == 420.0; }, 1000))
                << "it leaves to the right";
            // 170 ms later it asks to go back, and the exit starts.
            ASSERT_TRUE(QTest::qWaitFor([&] { return viewModel->closing(); }, 1000));
        } else {
            // Longer than the 170 ms between a completed swipe and its request to go back, so a
            // swipe accepted by mistake would have shown itself by now.
            QTest::qWait(400);
            EXPECT_FALSE(viewModel->closing());
            EXPECT_TRUE(clock.timers.empty());
            EXPECT_TRUE(QTest::qWaitFor([&] { return swipe->property("offset").toReal() == 0.0; }, 1000));
        }
        window.reset();
        settle();
        // The clock outlives the window. Entries left by a swipe that went back would break the
        // check for an empty list in a later case.
        clock.timers.clear();
    }
}

TEST_F(Shell, SwipeFollowsTheFingerOnlyToTheRight)
{
    ASSERT_TRUE(showShell(420));
    viewModel->select(QStringLiteral("c1"));
    settle();
    QQuickItem* swipe = find("chat-c1");
    ASSERT_NE(swipe, nullptr);
    QTest::mousePress(window.get(), Qt::LeftButton, Qt::NoModifier, QPoint(10, 300));
    for (int x = 20; x <= 90; x += 10)
        QTest::mouseMove(window.get(), QPoint(x, 300), 20);
    const qreal far = swipe->property("offset").toReal();
    // The pointer travels 80 pixels, from 10 to 90. The bound is lower because the start of a drag
    // may be spent on recognising it.
    EXPECT_GT(far, 50.0);
    // The content moves by 0.92 of the offset, and casts its shadow.
    QQuickItem* holder = find("chatTransition")->parentItem();
    // The factor applies to the holder around the transition: an offset of 80 would put it at
    // 73.6.
    EXPECT_NEAR(holder->x(), 0.92 * far, 0.5);
    // Back to the left: ignored.
    QTest::mouseMove(window.get(), QPoint(40, 300), 20);
    EXPECT_EQ(swipe->property("offset").toReal(), far);
    // The 200 ms pause before the release leaves no speed for a flick, and 80 of 420 pixels is 19
    // %, below the 24 % needed. The chat therefore slides back.
    QTest::mouseRelease(window.get(), Qt::LeftButton, Qt::NoModifier, QPoint(40, 300), 200);
    ASSERT_TRUE(QTest::qWaitFor([&] { return swipe->property("offset").toReal() == 0.0; }, 1000));

    // Up or down from the edge is the content's gesture (the message list scrolls).
    QTest::mousePress(window.get(), Qt::LeftButton, Qt::NoModifier, QPoint(10, 600));
    for (int y = 590; y >= 450; y -= 10)
        QTest::mouseMove(window.get(), QPoint(14, y), 10);
    // The pointer went 150 pixels up but just 4 to the right, so the swipe must not have claimed
    // the gesture.
    EXPECT_FALSE(swipe->property("dragging").toBool());
    EXPECT_EQ(swipe->property("offset").toReal(), 0.0);
    QTest::mouseRelease(window.get(), Qt::LeftButton, Qt::NoModifier, QPoint(14, 450), 10);
    QTest::qWait(300);
    EXPECT_FALSE(viewModel->closing());
}

TEST_F(Shell, CardShowsForFourSecondsAndANewerOneReplacesIt)
{
    ASSERT_TRUE(showShell(1000));
    viewModel->handleIncomingMessage(incoming(QStringLiteral("m1"), QStringLiteral("c1"), QStringLiteral("Привет!")));
    QQuickItem* first = card();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(find("notificationTitle")->property("text").toString(), QStringLiteral("Алиса Смирнова"));
    EXPECT_EQ(find("notificationBody")->property("text").toString(), QStringLiteral("Привет!"));
    EXPECT_EQ(find("notificationTime")->property("text").toString(), QStringLiteral("сейчас"));
    // It comes in: fading in from 45 % of its height above its place.
    EXPECT_LT(first->opacity(), 1.0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return first->opacity() >= 1.0; }, 1000));
    // One entry so far, the card's own. The fade above ran in real time and did not touch the
    // clock.
    ASSERT_EQ(clock.timers.size(), 1U);
    EXPECT_EQ(clock.timers[0].delay, std::chrono::milliseconds(4000));
    EXPECT_FALSE(visible("no-notification"));

    // Two seconds later another chat's message takes its place, with 4 seconds of its own.
    viewModel->handleIncomingMessage(incoming(QStringLiteral("m2"), QStringLiteral("c2"), QStringLiteral("Второе")));
    // A guarded pointer turns null when the item is deleted, so the wait below tells a card that
    // is gone from one that is merely hidden.
    QPointer<QQuickItem> old(first);
    QQuickItem* second = viewModel->hasNotification() ? find("notificationArea")->property("card").value<QQuickItem*>() : nullptr;
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    EXPECT_EQ(second->property("title").toString(), QStringLiteral("Команда Tavelin"));
    // The first card's entry is still in the list, which makes two. The newest is the second
    // card's, and that is the one fireLast() will fire.
    ASSERT_EQ(clock.timers.size(), 2U);
    // The old card fades out and goes.
    ASSERT_TRUE(QTest::qWaitFor([&] { settle(); return old.isNull(); }, 1000));

    QPointer<QQuickItem> shown(second);
    clock.fireLast();
    EXPECT_FALSE(viewModel->hasNotification());
    ASSERT_TRUE(QTest::qWaitFor([&] { settle(); return shown.isNull(); }, 1000));
    EXPECT_TRUE(visible("no-notification"));
}

TEST_F(Shell, TappingTheCardOpensItsChatAndSwipingUpOrEscapeDismisses)
{
    ASSERT_TRUE(showShell(420));
    viewModel->setSection(2);
    viewModel->handleIncomingMessage(incoming(QStringLiteral("m1"), QStringLiteral("c2"), QStringLiteral("Открой")));
    ASSERT_NE(card(), nullptr);
    // The card must have come to rest before the click, which is aimed at where the item is.
    QTest::qWait(300);
    clickItem(card());
    EXPECT_FALSE(viewModel->hasNotification());
    EXPECT_EQ(viewModel->section(), 0);
    EXPECT_EQ(viewModel->selectedChatId(), QStringLiteral("c2"));
    settle();
    EXPECT_NE(find("chat-c2"), nullptr);

    // Swiped up by more than 40 % of its height: gone.
    viewModel->handleIncomingMessage(incoming(QStringLiteral("m2"), QStringLiteral("c1"), QStringLiteral("Смахни")));
    QQuickItem* shown = card();
    ASSERT_NE(shown, nullptr);
    QTest::qWait(300);
    // The press lands 4 pixels above the card's lower edge, which leaves room on the card for the
    // way up. The 64 pixels that follow are more than 40 % of any card less than 160 high.
    const QPoint from = shown->mapToScene(QPointF(shown->width() / 2, shown->height() - 4)).toPoint();
    QTest::mousePress(window.get(), Qt::LeftButton, Qt::NoModifier, from);
    for (int dy = 8; dy <= 64; dy += 8)
        QTest::mouseMove(window.get(), from - QPoint(0, dy), 20);
    QTest::mouseRelease(window.get(), Qt::LeftButton, Qt::NoModifier, from - QPoint(0, 64), 20);
    EXPECT_FALSE(viewModel->hasNotification());
    EXPECT_EQ(viewModel->selectedChatId(), QStringLiteral("c2")) << "a swipe is no tap";

    // Escape takes the card away.
    viewModel->handleIncomingMessage(incoming(QStringLiteral("m3"), QStringLiteral("c1"), QStringLiteral("Escape")));
    ASSERT_TRUE(viewModel->hasNotification());
    // Chat c2 is still open from the tap and can hold the keyboard itself. Moving the focus to the
    // shell sends Escape there, with the card still up.
    find("messenger")->forceActiveFocus();
    key(Qt::Key_Escape);
    EXPECT_FALSE(viewModel->hasNotification());
}

TEST_F(Shell, CardEntersAndLeavesAtOnceWithoutMotion)
{
    noMotion();
    ASSERT_TRUE(showShell(1000));
    viewModel->handleIncomingMessage(incoming(QStringLiteral("m1"), QStringLiteral("c1"), QStringLiteral("x")));
    QPointer<QQuickItem> shown(card());
    ASSERT_FALSE(shown.isNull());
    // Checked without any wait: the card must be fully drawn as soon as the message has been
    // handled.
    EXPECT_EQ(shown->opacity(), 1.0);
    viewModel->dismissNotification();
    settle();
    EXPECT_TRUE(shown.isNull());
}

TEST_F(Shell, CardTitleOnOneLineAndBodyOnAtMostTwo)
{
    ASSERT_TRUE(showShell(420));
    // Twenty repeats are far more than two lines can hold, so the body must be both limited and
    // cut off.
    const QString longText = QStringLiteral("очень длинное сообщение ").repeated(20);
    ChatMessage m = incoming(QStringLiteral("m1"), QStringLiteral("nowhere"), longText);
    m.sender.displayName = QStringLiteral("Очень длинное имя отправителя, которое не помещается в строку");
    viewModel->handleIncomingMessage(m);
    ASSERT_NE(card(), nullptr);
    QQuickItem* title = find("notificationTitle");
    QQuickItem* body = find("notificationBody");
    // Not in the main list: the sender's name is the title.
    EXPECT_EQ(title->property("text").toString(), m.sender.displayName);
    EXPECT_EQ(title->property("lineCount").toInt(), 1);
    EXPECT_TRUE(title->property("truncated").toBool());
    EXPECT_EQ(body->property("lineCount").toInt(), 2);
    EXPECT_TRUE(body->property("truncated").toBool());
    // At most 460 wide, 12 from the sides on a phone.
    EXPECT_EQ(card()->width(), 420.0 - 24);
    EXPECT_EQ(find("notificationArea")->x(), 12.0);
}

TEST_F(Shell, TabWalksHeaderThenSectionThenFooterAndArrowsMoveAlongTheFooter)
{
    ASSERT_TRUE(showShell(1000));
    QQuickItem* body = find("sectionBody");
    ASSERT_NE(body, nullptr);
    key(Qt::Key_Tab);
    EXPECT_EQ(focused(), find("paneGroupButton"));
    key(Qt::Key_Tab);
    EXPECT_EQ(focused(), find("paneNewChatButton"));
    key(Qt::Key_Tab);
    ASSERT_NE(focused(), nullptr);
    EXPECT_TRUE(isInside(focused(), body)) << "the section's body comes after the header";
    // Through the body to the footer.
    for (int i = 0; i < 20 && focused() && isInside(focused(), body); ++i)
        key(Qt::Key_Tab);
    EXPECT_EQ(focused(), find("paneSection0"));
    key(Qt::Key_Right);
    EXPECT_EQ(focused(), find("paneSection1"));
    key(Qt::Key_Right);
    key(Qt::Key_Right);
    EXPECT_EQ(focused(), find("paneSection3"));
    key(Qt::Key_Right); // the last stays
    EXPECT_EQ(focused(), find("paneSection3"));
    key(Qt::Key_Left);
    EXPECT_EQ(focused(), find("paneSection2"));
    // The arrows have moved nothing but the focus; Return and, further down, Space are what switch
    // the section.
    key(Qt::Key_Return);
    EXPECT_EQ(viewModel->section(), 2);
    key(Qt::Key_Left);
    key(Qt::Key_Space);
    EXPECT_EQ(viewModel->section(), 1);
    // Back again.
    key(Qt::Key_Backtab);
    EXPECT_EQ(focused(), find("paneSection0"));
}

TEST_F(Shell, NarrowTabOrderAndBottomBarKeys)
{
    ASSERT_TRUE(showShell(420));
    key(Qt::Key_Tab);
    EXPECT_EQ(focused(), find("topGroupButton"));
    key(Qt::Key_Tab);
    EXPECT_EQ(focused(), find("topNewChatButton"));
    key(Qt::Key_Tab);
    // On the narrow layout the body is the slot of the current section, here the chats.
    QQuickItem* body = find("sectionSlot0");
    EXPECT_TRUE(isInside(focused(), body));
    for (int i = 0; i < 20 && focused() && isInside(focused(), body); ++i)
        key(Qt::Key_Tab);
    EXPECT_EQ(focused(), find("quen-nav-0"));
    key(Qt::Key_Right);
    EXPECT_EQ(focused(), find("quen-nav-1"));
    key(Qt::Key_Return);
    EXPECT_EQ(viewModel->section(), 1);
}

TEST_F(Shell, ControlsHaveRolesAndNames)
{
    for (const int width : {1000, 420}) {
        SCOPED_TRACE(width);
        ASSERT_TRUE(showShell(width));
        // Contacts rather than the default section, so that the selected state below is seen to
        // follow the model.
        viewModel->setSection(1);
        settle();
        const char* prefix = width >= 850 ? "paneSection" : "quen-nav-";
        const QStringList labels{QStringLiteral("Чаты"), QStringLiteral("Контакты"), QStringLiteral("Звонки"),
                                 QStringLiteral("Настройки")};
        for (int i = 0; i < 4; ++i) {
            // The names end in the section's index, as in paneSection1 or quen-nav-1. The
            // temporary string lives until the call returns, so find() may read its characters.
            QQuickItem* item = find((QByteArray(prefix) + QByteArray::number(i)).constData());
            ASSERT_NE(item, nullptr) << i;
            QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(item);
            ASSERT_NE(iface, nullptr);
            EXPECT_EQ(iface->role(), QAccessible::PageTab);
            EXPECT_EQ(iface->text(QAccessible::Name), labels[i]);
            EXPECT_EQ(bool(iface->state().selected), i == 1) << i;
            EXPECT_TRUE(iface->state().focusable);
        }
        // The two header buttons belong to the chats and are hidden in other sections.
        viewModel->setSection(0);
        settle();
        const struct {
            const char* name;
            const char* text;
        } buttons[] = {{width >= 850 ? "paneGroupButton" : "topGroupButton", "Создать группу"},
                       {width >= 850 ? "paneNewChatButton" : "topNewChatButton", "Новый чат"}};
        for (const auto& b : buttons) {
            QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(find(b.name));
            ASSERT_NE(iface, nullptr) << b.name;
            EXPECT_EQ(iface->role(), QAccessible::Button);
            EXPECT_EQ(iface->text(QAccessible::Name), QString::fromUtf8(b.text));
        }
        viewModel->setSection(3);
        settle();
        QAccessibleInterface* signOut = QAccessible::queryAccessibleInterface(find("signOutButton"));
        ASSERT_NE(signOut, nullptr);
        EXPECT_EQ(signOut->text(QAccessible::Name), QStringLiteral("Выйти"));
        EXPECT_TRUE(find("signOutButton")->isVisible());

        viewModel->handleIncomingMessage(incoming(QStringLiteral("m1"), QStringLiteral("c1"), QStringLiteral("Привет")));
        QAccessibleInterface* cardFace = QAccessible::queryAccessibleInterface(card());
        ASSERT_NE(cardFace, nullptr);
        EXPECT_EQ(cardFace->role(), QAccessible::Button);
        // The name joins title and body, so a screen reader speaks the whole card. The title is
        // the chat's, as c1 is in the list.
        EXPECT_EQ(cardFace->text(QAccessible::Name), QStringLiteral("Алиса Смирнова: Привет"));
        window.reset();
        settle();
    }
}

TEST_F(Shell, CtrlFGoesToTheChatSearchFromAnySection)
{
    for (const int width : {1000, 420}) {
        SCOPED_TRACE(width);
        ASSERT_TRUE(showShell(width));
        // Starting in another section makes the shortcut do both its jobs: switch to the chats and
        // focus the search.
        viewModel->setSection(2);
        settle();
        key(Qt::Key_F, Qt::ControlModifier);
        EXPECT_EQ(viewModel->section(), 0);
        // The focus may arrive some time after the section has changed, so it is polled for and
        // not checked once.
        ASSERT_TRUE(QTest::qWaitFor([&] {
            QQuickItem* f = focused();
            return f && f->objectName() == QStringLiteral("searchBoxInput");
        }, 1000));
        // The keys go to the window and not to the field, so the text reaches the model only if
        // the field really has the keyboard.
        for (const char c : {'k', 'o', 'm'})
            QTest::keyClick(window.get(), c);
        EXPECT_EQ(viewModel->chatSearchText(), QStringLiteral("kom"));
        window.reset();
        settle();
    }
}

} // namespace
} // namespace tavelin
