// The call banners and the call history in an offscreen window over an AppState whose calls
// and chats are put in place as the service would: which banner shows, what the rows say,
// the disabled call-back, the keyboard and what a screen reader reads.
#include "live_calls/call_route.h"
#include "live_calls/call_samples.h"
#include "live_calls/call_texts.h"
#include "live_calls/live_calls_test_access.h"
#include "state/directory_live_user.h"
#include "ui/qml_fixture.h"

#include <QAccessible>
#include <QPointer>
#include <QScopeGuard>

#include <algorithm>
#include <QSignalSpy>
#include <QtQml/qqmlextensionplugin.h>

// Registers the statically linked QML plugins, so that the Tavelin.LiveCalls and
// Tavelin.LiveMessenger imports in the test QML resolve.
Q_IMPORT_QML_PLUGIN(Tavelin_LiveCallsPlugin)
Q_IMPORT_QML_PLUGIN(Tavelin_LiveMessengerPlugin)

namespace tavelin {
namespace {

using testsupport::sampleCall;
using testsupport::sampleChat;

// The id the fixture signs in with. The samples get it as the local user, and as the initiator too
// when the call is outgoing.
const QString kMe = QStringLiteral("u-me");

// Waits for one more signal than the spy had when called, counting one that came already
// (a failure against a closed port may come back within the key press that caused it).
bool arrives(QSignalSpy& spy, int before = -1)
{
    // By default had is 0, so a signal already in the spy ends the wait at once. A spy used a
    // second time must be cleared first or be given its old count: before = 1 waits for the second
    // signal. The wait gives up after 10 seconds and returns false.
    const int had = before >= 0 ? before : 0;
    return QTest::qWaitFor([&spy, had] { return spy.size() > had; }, 10000);
}

// The phases a route went through, and the busy states a history went through, as they came:
// a step may be over before the test looks.
struct PhaseLog {
    // The connection captures this, so a log must stay where it was built. Build it before the
    // action under test, since a phase that has already passed is not recorded.
    explicit PhaseLog(CallRoute* route)
    {
        // guard is the context object of the connection. It is declared after phases and so
        // destroyed before it, which cuts the connection while the vector still exists.
        QObject::connect(route, &CallRoute::phaseChanged, &guard, [this, route] { phases.push_back(route->phase()); });
    }
    bool saw(CallRoute::Phase phase) const { return std::find(phases.begin(), phases.end(), phase) != phases.end(); }
    std::vector<CallRoute::Phase> phases;
    QObject guard;
};

// A null item gives a marker text rather than a crash, so a failed lookup shows up as a readable
// mismatch.
QString textOf(QQuickItem* item)
{
    return item ? item->property("text").toString() : QStringLiteral("<none>");
}

// isVisible is the effective visibility, so an item under a hidden parent counts as not shown. A
// null item does too, which means that a check for a hidden item also passes when the lookup finds
// nothing.
bool shown(QQuickItem* item)
{
    return item && item->isVisible();
}

// Turns a sample into the shared, immutable form in which LiveCallsTestAccess::hold takes calls.
CallPtr held(CallModel call)
{
    return std::make_shared<const CallModel>(std::move(call));
}

// Base for the tests without a service: a signed-in AppState whose calls and chats each test sets
// through LiveCallsTestAccess, and a window that shows QML bound to it.
class CallScreensTest : public testing::QmlFixture {
protected:
    CallScreensTest()
    {
        // Read when the QML is shown, so a test that needs more modules assigns the whole text
        // again before it calls showWith.
        extraImports = "import Tavelin.LiveCalls\n";
        AppStateOptions options;
        // Nothing listens there: every call operation fails, as with the service unreachable.
        options.apiBaseUrl = QUrl(QStringLiteral("https://127.0.0.1:9/api/v1"));
        state = std::make_unique<AppState>(std::move(options));
        LiveCallsTestAccess::signIn(*state, kMe);
    }
    // The window belongs to the base class and would outlive state, which its QML uses through a
    // raw pointer. It is therefore torn down here, before the members of this class are destroyed.
    ~CallScreensTest() override
    {
        window.reset();
        settle();
    }

    QQuickWindow* showWith(const QByteArray& body, int width = 800)
    {
        // Declares appState ahead of the body so that the body's bindings can name it; the real
        // object comes in as a property value. Ownership stays with the fixture.
        return show("  property var appState: null\n" + body, width, 600,
                    {{QStringLiteral("appState"), QVariant::fromValue(static_cast<QObject*>(state.get()))}});
    }

    static QAccessibleInterface* accessible(QQuickItem* item)
    {
        // Gives null for a null item, so a test that calls through the result asserts the item
        // first.
        return item ? QAccessible::queryAccessibleInterface(item) : nullptr;
    }
    static QString nameOf(QQuickItem* item)
    {
        QAccessibleInterface* iface = accessible(item);
        return iface ? iface->text(QAccessible::Name) : QStringLiteral("<no accessible>");
    }
    void key(Qt::Key k, Qt::KeyboardModifiers modifiers = Qt::NoModifier) { QTest::keyClick(window.get(), k, modifiers); }
    QQuickItem* focused() const { return window ? window->activeFocusItem() : nullptr; }

    // Takes the route from the QML item that owns it, so that a test listens to the very object
    // the screen uses. The result is null when the item is not found or its route property holds
    // no CallRoute.
    CallRoute* routeOf(const char* holder) const
    {
        QQuickItem* item = find(holder);
        return item ? qobject_cast<CallRoute*>(item->property("route").value<QObject*>()) : nullptr;
    }

    std::unique_ptr<AppState> state;
};

// The opener stands for whatever the user was doing: it has the focus at the start and is a tab
// stop, so the tests can tell whether a banner takes the keyboard and where Tab goes next.
const QByteArray kBanners = R"(
  Rectangle { objectName: "opener"; width: 40; height: 40; y: 300; focus: true; activeFocusOnTab: true }
  CallBanners { objectName: "banners"; anchors.fill: parent; state: appState }
)";

TEST_F(CallScreensTest, TheIncomingBannerWinsOverTheActiveOneAndNeitherShowsWithoutCalls)
{
    ASSERT_TRUE(showWith(kBanners));
    QQuickItem* incoming = find("incomingCallBanner");
    QQuickItem* active = find("activeCallBanner");
    ASSERT_TRUE(incoming && active);
    EXPECT_FALSE(shown(incoming));
    EXPECT_FALSE(shown(active));

    const Instant t = currentInstant();
    // hold takes the incoming call first and the active one second and replaces both, a null
    // clearing its place. The checks follow with no wait, so the banners have to react within the
    // call.
    LiveCallsTestAccess::hold(*state, nullptr, held(sampleCall("a1", kMe, kMe, "active", "audio", t)));
    EXPECT_FALSE(shown(incoming));
    ASSERT_TRUE(shown(active));
    EXPECT_EQ(textOf(find("activeCallText")), QStringLiteral("Идёт звонок · Вера Кузнецова"));

    // The same active call is still held here; only the ringing one is new, so the active banner
    // must be hidden by it and not by the loss of its own call.
    LiveCallsTestAccess::hold(*state, held(sampleCall("i1", "u-vera", kMe, "ringing", "video", t)),
                              held(sampleCall("a1", kMe, kMe, "active", "audio", t)));
    ASSERT_TRUE(shown(incoming));
    EXPECT_FALSE(shown(active)) << "never both";
    // The title is the other participant's name, not the local user's, although the sample lists
    // the local user first.
    EXPECT_EQ(textOf(find("incomingTitle")), QStringLiteral("Вера Кузнецова"));
    EXPECT_EQ(textOf(find("incomingLabel")), QStringLiteral("Входящий видеозвонок"));
    EXPECT_EQ(find("acceptCallButton")->property("icon").toString(), QStringLiteral("videocam-fill"));

    // A different id and kind with no step through the empty state: label and icon must follow the
    // new call in a banner that is already open.
    LiveCallsTestAccess::hold(*state, held(sampleCall("i2", "u-vera", kMe, "ringing", "audio", t)), nullptr);
    EXPECT_EQ(textOf(find("incomingLabel")), QStringLiteral("Входящий аудиозвонок"));
    EXPECT_EQ(find("acceptCallButton")->property("icon").toString(), QStringLiteral("call-fill"));
    // At most 520 wide, centred, 12 from the top.
    EXPECT_EQ(incoming->width(), 520);
    // In a window 800 wide this is 140 on each side of the 520.
    EXPECT_EQ(incoming->x(), (800 - 520) / 2);
    EXPECT_EQ(incoming->y(), 12);

    LiveCallsTestAccess::hold(*state, nullptr, nullptr);
    EXPECT_FALSE(shown(incoming));
    EXPECT_FALSE(shown(active));
}

TEST_F(CallScreensTest, IncomingBannerByKeyboardAndScreenReader)
{
    ASSERT_TRUE(showWith(kBanners));
    LiveCallsTestAccess::hold(*state, held(sampleCall("i1", "u-vera", kMe, "ringing", "audio", currentInstant())), nullptr);
    QQuickItem* banner = find("incomingCallBanner");
    QQuickItem* accept = find("acceptCallButton");
    QQuickItem* decline = find("declineCallButton");
    ASSERT_TRUE(banner && accept && decline);

    // The alert role is what marks the banner as something to announce; its name joins the label
    // and the caller, so it makes sense without the rest of the screen.
    EXPECT_EQ(accessible(banner)->role(), QAccessible::AlertMessage);
    EXPECT_EQ(nameOf(banner), QStringLiteral("Входящий аудиозвонок: Вера Кузнецова"));
    EXPECT_EQ(accessible(accept)->role(), QAccessible::Button);
    EXPECT_EQ(nameOf(accept), QStringLiteral("Принять"));
    EXPECT_EQ(accessible(decline)->role(), QAccessible::Button);
    EXPECT_EQ(nameOf(decline), QStringLiteral("Отклонить"));

    // The banner does not take the keyboard from what the user was doing; Tab reaches it.
    ASSERT_EQ(focused(), find("opener"));
    // Tab goes from the opener to accept and then to decline, and Backtab returns; the steps below
    // rely on accept having the focus at the end.
    key(Qt::Key_Tab);
    EXPECT_EQ(focused(), accept);
    EXPECT_TRUE(shown(accept->findChild<QQuickItem*>(QStringLiteral("tooltip")))) << "the label shows on focus";
    key(Qt::Key_Tab);
    EXPECT_EQ(focused(), decline);
    key(Qt::Key_Backtab);
    EXPECT_EQ(focused(), accept);

    // Enter answers; with the service unreachable the failure comes back as a notice.
    CallRoute* route = routeOf("banners");
    ASSERT_NE(route, nullptr);
    // Both listeners are in place before the key press, because the failure may arrive while the
    // key is still being handled.
    QSignalSpy notices(route, &CallRoute::notice);
    PhaseLog log(route);
    key(Qt::Key_Return);
    ASSERT_TRUE(arrives(notices));
    // The phase is looked up in the log, since by now the route may have left Answering again.
    EXPECT_TRUE(log.saw(CallRoute::Phase::Answering));
    EXPECT_FALSE(notices.front().at(0).toString().isEmpty());
    // After a failure the button must be usable again, so that the user can retry while the call
    // still rings.
    EXPECT_TRUE(accept->isEnabled());

    // Declining fails quietly: no notice, the banner stays.
    notices.clear();
    // The focus is still on accept after the failed answer, so one Tab leads to decline.
    QTest::keyClick(window.get(), Qt::Key_Tab);
    ASSERT_EQ(focused(), decline);
    key(Qt::Key_Space);
    // There is no signal to wait for when nothing should happen, so the test allows half a second
    // for a notice to turn up before it checks that none did.
    QTest::qWait(500);
    EXPECT_TRUE(notices.isEmpty());
    EXPECT_TRUE(shown(banner));
}

TEST_F(CallScreensTest, ActiveBannerByKeyboardAndScreenReader)
{
    // 380 is below the full banner width of 520, so the banner has to shrink to 380 - 24 = 356.
    ASSERT_TRUE(showWith(kBanners, 380));
    LiveCallsTestAccess::hold(*state, nullptr, held(sampleCall("a1", kMe, kMe, "active", "audio", currentInstant())));
    QQuickItem* banner = find("activeCallBanner");
    QQuickItem* card = find("activeCallCard");
    QQuickItem* resume = find("resumeCallButton");
    QQuickItem* hangUp = find("hangUpCallButton");
    ASSERT_TRUE(banner && card && resume && hangUp);
    EXPECT_EQ(banner->width(), 380 - 24) << "narrow windows keep 12 pixels on each side";

    // The card is a button to a screen reader with the whole status line as its name, next to the
    // two real buttons inside the same banner.
    EXPECT_EQ(accessible(card)->role(), QAccessible::Button);
    EXPECT_EQ(nameOf(card), QStringLiteral("Идёт звонок · Вера Кузнецова"));
    EXPECT_EQ(nameOf(resume), QStringLiteral("Вернуться"));
    EXPECT_EQ(nameOf(hangUp), QStringLiteral("Завершить"));

    // The first Tab from the opener lands on the resume button: the card acts on a click but is
    // not a tab stop before it.
    key(Qt::Key_Tab);
    EXPECT_EQ(focused(), resume);
    key(Qt::Key_Tab);
    EXPECT_EQ(focused(), hangUp);

    // "Вернуться" answers the call again; a failure is a notice.
    CallRoute* route = routeOf("banners");
    QSignalSpy notices(route, &CallRoute::notice);
    // Held by pointer so that the log can be replaced by an empty one before the second attempt.
    auto log = std::make_unique<PhaseLog>(route);
    key(Qt::Key_Backtab);
    ASSERT_EQ(focused(), resume);
    key(Qt::Key_Space);
    ASSERT_TRUE(arrives(notices));
    EXPECT_TRUE(log->saw(CallRoute::Phase::Resuming));
    // The failed attempt must leave the route idle, or the click below could not start another.
    EXPECT_EQ(route->phase(), CallRoute::Phase::Idle);

    // A click anywhere on the card does the same.
    notices.clear();
    // A fresh log, since the Resuming phase of the key press would otherwise satisfy the check for
    // the click as well.
    log = std::make_unique<PhaseLog>(route);
    // The point is 30 pixels from the card's left edge at half its height, turned into scene
    // coordinates because the click is sent to the window.
    clickAt(card->mapToScene(QPointF(30, card->height() / 2)));
    ASSERT_TRUE(arrives(notices));
    EXPECT_TRUE(log->saw(CallRoute::Phase::Resuming));
}

// The accessibility events raised while a test runs, as a screen reader would get them.
std::vector<std::pair<QAccessible::Event, QString>>* heardEvents = nullptr;
// Qt takes a plain function as its update handler, with no room for a context, so the target
// vector is reached through the global pointer. While that is null, events are dropped.
void hearEvent(QAccessibleEvent* event)
{
    if (!heardEvents)
        return;
    // An event may have no interface; it is then recorded with an empty name so that the count of
    // events stays right.
    QAccessibleInterface* iface = event->accessibleInterface();
    heardEvents->emplace_back(event->type(), iface ? iface->text(QAccessible::Name) : QString());
}

// Needs the platform's accessibility bridge (AT-SPI under X; the offscreen platform has none):
// CTest runs it so under Xvfb with an AT-SPI bus (atspi_alert_test.sh).
TEST_F(CallScreensTest, ARingingCallIsAnnouncedToScreenReaders)
{
    ASSERT_TRUE(showWith(kBanners));
    std::vector<std::pair<QAccessible::Event, QString>> events;
    heardEvents = &events;
    QAccessible::installUpdateHandler(hearEvent);
    // Asks for accessibility to be switched on; whether it really is depends on the platform, so
    // the answer is read back into bridged before the call starts to ring.
    QAccessible::setActive(true);
    const bool bridged = QAccessible::isActive();
    LiveCallsTestAccess::hold(*state, held(sampleCall("i1", "u-vera", kMe, "ringing", "audio", currentInstant())), nullptr);
    // The handler and the pointer are taken down before the skip and the checks, because
    // GTEST_SKIP returns from the test and would leave the pointer aimed at a destroyed local
    // vector.
    QAccessible::installUpdateHandler(nullptr);
    heardEvents = nullptr;
    if (!bridged)
        GTEST_SKIP() << "no accessibility bridge on this platform";
    // Other events may come before or after it, so only the presence of the alert with the
    // banner's full name counts, not its position.
    const auto alert = std::find(events.begin(), events.end(),
                                 std::make_pair(QAccessible::Alert, QStringLiteral("Входящий аудиозвонок: Вера Кузнецова")));
    EXPECT_NE(alert, events.end()) << "heard " << events.size() << " events";
}

// The history section alone, filling the window and bound to the fixture's state.
const QByteArray kHistory = R"(
  CallHistorySection { objectName: "history"; anchors.fill: parent; state: appState }
)";

TEST_F(CallScreensTest, HistoryRowsSayDirectionStatusAndTimeAndCallBackOnlyToListedChats)
{
    // One minute back, so that even the newest row is in the past; row 3, for example, was made
    // four minutes before now.
    const Instant t = currentInstant() - std::chrono::minutes(1);
    // Only chat-vera is listed. The rows for chat-archived and chat-gone therefore belong to chats
    // the user cannot call back.
    LiveCallsTestAccess::setChats(*state, {sampleChat("chat-vera", "Вера Кузнецова")});
    struct Row {
        const char* initiatedBy;
        const char* status;
        const char* kind;
        const char* chatId;
        const char* subtitle; // without the time
    };
    // The rows cover five statuses, both directions and both kinds. Their index here must match
    // the index on screen, which the falling times below ensure.
    const Row rows[] = {
        {"u-me", "ringing", "audio", "chat-vera", "Исходящий · вызов · "},
        {"u-vera", "active", "video", "chat-vera", "Входящий · идёт · "},
        {"u-me", "missed", "audio", "chat-vera", "Исходящий · пропущен · "},
        {"u-vera", "declined", "video", "chat-archived", "Входящий · отклонён · "},
        {"u-vera", "ended", "audio", "chat-gone", "Входящий · завершён · "},
    };
    int n = 0;
    for (const Row& row : rows) {
        // Newest first: each one a minute older than the one before.
        LiveCallsTestAccess::upsertCall(*state, sampleCall(QStringLiteral("c%1").arg(n), QString::fromLatin1(row.initiatedBy),
                                                           kMe, QString::fromLatin1(row.status), QString::fromLatin1(row.kind),
                                                           t - std::chrono::minutes(n), QString::fromLatin1(row.chatId)));
        ++n;
    }
    ASSERT_TRUE(showWith(kHistory));
    // Gives the list a moment to create its rows before they are looked up by name.
    QTest::qWait(50);
    EXPECT_FALSE(shown(find("callsEmptyState")));
    for (int i = 0; i < n; ++i) {
        QQuickItem* row = find(QByteArray("callRow_" + QByteArray::number(i)).constData());
        ASSERT_NE(row, nullptr) << i;
        // Derived from the same createdAt as the sample, so the expected time matches whenever the
        // test runs.
        const QString when = _when(t - std::chrono::minutes(i));
        const QString subtitle = QString::fromUtf8(rows[i].subtitle) + when;
        // The name is there for rows 3 and 4 too, whose chats are not listed, so it cannot depend
        // on the chat list.
        EXPECT_EQ(textOf(testing::QmlFixture::findIn(row, QStringLiteral("callRowTitle"))), QStringLiteral("Вера Кузнецова"));
        EXPECT_EQ(textOf(testing::QmlFixture::findIn(row, QStringLiteral("callRowSubtitle"))), subtitle) << i;
        EXPECT_EQ(accessible(row)->role(), QAccessible::ListItem);
        // A screen reader gets the whole row in one name, the title and the subtitle joined by a
        // comma.
        EXPECT_EQ(nameOf(row), QStringLiteral("Вера Кузнецова, ") + subtitle);
        QQuickItem* button = testing::QmlFixture::findIn(row, QStringLiteral("callBackButton"));
        ASSERT_NE(button, nullptr);
        // The kind of the past call picks the name and icon of the button: rows 1 and 3 offer a
        // video call, the others an audio call.
        const bool video = QByteArray(rows[i].kind) == "video";
        EXPECT_EQ(nameOf(button), video ? QStringLiteral("Видеозвонок") : QStringLiteral("Позвонить")) << i;
        EXPECT_EQ(button->property("icon").toString(), video ? QStringLiteral("videocam") : QStringLiteral("call"));
        // Rows 0 to 2 are enabled and rows 3 and 4 are not. The status plays no part: the declined
        // and ended rows are off because of their chats.
        EXPECT_EQ(button->isEnabled(), QByteArray(rows[i].chatId) == "chat-vera") << "row " << i;
    }

    // A click on a disabled call-back starts nothing; on an enabled one it starts the call
    // (which fails here, as a notice).
    CallRoute* route = routeOf("history");
    ASSERT_NE(route, nullptr);
    QSignalSpy notices(route, &CallRoute::notice);
    PhaseLog log(route);
    // Row 3 is the one in chat-archived, so its button is disabled.
    clickItem(testing::QmlFixture::findIn(find("callRow_3"), QStringLiteral("callBackButton")));
    QTest::qWait(100);
    // The log sees each phase change, so an empty one proves that the route never left its resting
    // phase, not just that it is back there.
    EXPECT_TRUE(log.phases.empty());
    // Row 1 is in chat-vera, and its click goes through the same route and the same log as the one
    // that did nothing.
    clickItem(testing::QmlFixture::findIn(find("callRow_1"), QStringLiteral("callBackButton")));
    ASSERT_TRUE(arrives(notices));
    EXPECT_TRUE(log.saw(CallRoute::Phase::Starting));

    // The chat comes back into the list: its row can call back now.
    LiveCallsTestAccess::setChats(*state, {sampleChat("chat-vera", "Вера Кузнецова"), sampleChat("chat-gone", "Вера")});
    // The window is not rebuilt in between: the existing row 4 must pick up the new chat list by
    // itself.
    EXPECT_TRUE(testing::QmlFixture::findIn(find("callRow_4"), QStringLiteral("callBackButton"))->isEnabled());
}

TEST_F(CallScreensTest, HistoryByKeyboard)
{
    const Instant t = currentInstant();
    LiveCallsTestAccess::setChats(*state, {sampleChat("chat-vera", "Вера Кузнецова")});
    // c0 is the newer call and so becomes row 0, in a chat that is not listed; c1, a minute older,
    // is row 1 and can be called back.
    LiveCallsTestAccess::upsertCall(*state, sampleCall("c0", kMe, kMe, "ended", "audio", t, "chat-gone"));
    LiveCallsTestAccess::upsertCall(*state, sampleCall("c1", kMe, kMe, "ended", "video", t - std::chrono::minutes(1), "chat-vera"));
    ASSERT_TRUE(showWith(kHistory));
    QQuickItem* refresh = find("refreshCallsButton");
    QQuickItem* list = find("callHistoryList");
    ASSERT_TRUE(refresh && list);
    EXPECT_EQ(nameOf(refresh), QStringLiteral("Обновить"));
    EXPECT_EQ(accessible(list)->role(), QAccessible::List);

    // The list holds the keyboard; arrows move through the rows.
    list->forceActiveFocus();
    ASSERT_TRUE(list->hasActiveFocus()) << (focused() ? focused()->metaObject()->className() : "nothing");
    EXPECT_EQ(list->property("currentIndex").toInt(), 0);
    CallRoute* route = routeOf("history");
    // Spy and log cover both presses of Return below. The first must leave the log empty, so that
    // Starting can only come from the second.
    QSignalSpy notices(route, &CallRoute::notice);
    PhaseLog log(route);
    key(Qt::Key_Return);
    QTest::qWait(100);
    EXPECT_TRUE(log.phases.empty()) << "the first row's chat is not in the list";
    key(Qt::Key_Down);
    EXPECT_EQ(list->property("currentIndex").toInt(), 1);
    // The selection is checked through accessibility as well, since a screen reader learns of the
    // current row only from there.
    EXPECT_TRUE(accessible(find("callRow_1"))->state().selected);
    key(Qt::Key_Return);
    ASSERT_TRUE(arrives(notices));
    EXPECT_TRUE(log.saw(CallRoute::Phase::Starting));

    // Tab order: the refresh button comes before the list; Enter on it reloads.
    key(Qt::Key_Backtab);
    EXPECT_EQ(focused(), refresh);
    // The object behind the list is read from the section as a plain QObject, which is why the
    // spies below name its signals as strings; these must match the declared signatures exactly.
    QObject* history = find("history")->property("history").value<QObject*>();
    ASSERT_NE(history, nullptr);
    QSignalSpy historyNotices(history, SIGNAL(notice(QString)));
    QSignalSpy busy(history, SIGNAL(refreshingChanged()));
    key(Qt::Key_Return);
    ASSERT_TRUE(arrives(historyNotices)) << "the failed reload is a notice";
    EXPECT_EQ(focused(), refresh) << "the button keeps the keyboard through the reload";
    // One change when the reload starts and one when it fails, both in by the time the notice is
    // seen.
    EXPECT_EQ(busy.size(), 2) << "on and off again";
    EXPECT_FALSE(history->property("refreshing").toBool());

    // F5 from the list reloads too.
    list->forceActiveFocus();
    ASSERT_TRUE(list->hasActiveFocus()) << (focused() ? focused()->metaObject()->className() : "nothing");
    key(Qt::Key_F5);
    // The spy still holds the notice of the first reload, so this one waits for a second.
    ASSERT_TRUE(arrives(historyNotices, 1));
    // Two changes for each of the two reloads.
    EXPECT_EQ(busy.size(), 4);
}

// No call is put in place, so the empty state shows; the list under it must still take the drag.
TEST_F(CallScreensTest, EmptyHistoryCanStillBePulledToRefresh)
{
    ASSERT_TRUE(showWith(kHistory, 420));
    QQuickItem* empty = find("callsEmptyState");
    ASSERT_TRUE(shown(empty));
    EXPECT_EQ(empty->property("title").toString(), QStringLiteral("Звонков пока нет"));
    EXPECT_EQ(empty->property("message").toString(), QStringLiteral("Начните аудио- или видеозвонок из любого чата."));

    QObject* history = find("history")->property("history").value<QObject*>();
    QQuickItem* list = find("callHistoryList");
    ASSERT_TRUE(history && list);
    // A short pull does nothing; a long one reloads.
    const auto pull = [this, list](int distance) {
        // The drag starts 40 pixels below the top of the list, in the middle of its width.
        QPoint at = list->mapToScene(QPointF(list->width() / 2, 40)).toPoint();
        QTest::mousePress(window.get(), Qt::LeftButton, Qt::NoModifier, at);
        for (int step = 0; step < 20; ++step) {
            // Moves in 20 equal steps, 16 ms apart, so that it reads as a drag and not as a jump.
            // The division is whole: 40 gives 2 pixels a step and 300 gives 15, while 50 would
            // also give 2 and fall short, so pass multiples of 20.
            at.ry() += distance / 20;
            QTest::mouseMove(window.get(), at, 16);
        }
        QTest::mouseRelease(window.get(), Qt::LeftButton, Qt::NoModifier, at, 16);
    };
    QSignalSpy busy(history, SIGNAL(refreshingChanged()));
    QSignalSpy historyNotices(history, SIGNAL(notice(QString)));
    pull(40);
    // A fixed wait, since a pull that is too short gives no signal to wait for.
    QTest::qWait(600);
    EXPECT_EQ(busy.size(), 0);
    pull(300);
    ASSERT_TRUE(arrives(historyNotices));
    // A single reload, on and off; a second one from the same pull would raise the count.
    EXPECT_EQ(busy.size(), 2);
}

} // namespace
} // namespace tavelin

namespace tavelin {
namespace {

using testsupport::finish;
using testsupport::LiveUser;

// The call page's way in and out of the page stack: a fade with a slight growth, the page
// under it left in place.
class CallPageTransitionTest : public testing::QmlFixture {};

// Both pages open through the same Quen.openPage. Only the call page passes "call" as the last
// argument, and that alone selects the fade.
TEST_F(CallPageTransitionTest, TheCallPageFadesAndGrowsInAndShrinksOut)
{
    ASSERT_TRUE(show(R"(
  OverlayHost {
    id: host
    objectName: "host"
    anchors.fill: parent
    home: Component { Rectangle { objectName: "homeScreen"; color: "white" } }
  }
  Component { id: page; QuenPage { title: "Звонок" } }
  Component { id: plain; QuenPage { title: "Другая" } }
  function openCall() { return Quen.openPage(page, {}, false, "call") }
  function openPlain() { return Quen.openPage(plain, {}) }
)"));
    QObject* root = window.get();
    QVariant result;
    // The call runs at once and fills result before it returns, so the checks below see the page
    // before its animation has moved.
    ASSERT_TRUE(QMetaObject::invokeMethod(root, "openCall", Q_RETURN_ARG(QVariant, result)));
    auto* opened = qobject_cast<QQuickItem*>(result.value<QObject*>());
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(opened->x(), 0) << "no slide from the side";
    EXPECT_EQ(opened->opacity(), 0.0);
    EXPECT_DOUBLE_EQ(opened->scale(), 0.965);
    // Waits for the first step of the animation, not its end, so that the scale can be compared
    // while both effects are under way.
    ASSERT_TRUE(QTest::qWaitFor([&] { return opened->opacity() > 0.0; }, 2000));
    EXPECT_LT(opened->scale(), 1.0) << "both effects on the same curve";
    ASSERT_TRUE(QTest::qWaitFor([&] { return opened->opacity() == 1.0 && opened->scale() == 1.0; }, 2000));

    // Closing plays it backwards and only then removes the page.
    QPointer<QQuickItem> closing(opened);
    QMetaObject::invokeMethod(find("host"), "closeTop");
    // A page removed at once would already be null here; it has to live on to play its way out.
    EXPECT_FALSE(closing.isNull());
    // The pointer is tested inside the wait because the page may be deleted while events are
    // processed.
    ASSERT_TRUE(QTest::qWaitFor([&] { return closing && closing->opacity() < 1.0; }, 2000));
    EXPECT_LT(closing->scale(), 1.0);
    // The scale shrinks back towards the 0.965 it grew from and does not go below it.
    EXPECT_GE(closing->scale(), 0.965);
    // Null only once the page object is really destroyed, which must come after the fade.
    ASSERT_TRUE(QTest::qWaitFor([&] { return closing.isNull(); }, 3000));

    // Other pages still slide in from the side.
    ASSERT_TRUE(QMetaObject::invokeMethod(root, "openPlain", Q_RETURN_ARG(QVariant, result)));
    auto* plainPage = qobject_cast<QQuickItem*>(result.value<QObject*>());
    ASSERT_NE(plainPage, nullptr);
    // Checked right after opening, while the slide has yet to bring the page in: it is off to the
    // right and fully opaque.
    EXPECT_GT(plainPage->x(), 0);
    EXPECT_EQ(plainPage->opacity(), 1.0);
}

// The banners over a real service: Boris answers Anna's call from the incoming banner, the
// call page opens, he collapses it and the active banner leads back; Anna hangs up and his
// page closes.
class CallBannersLiveTest : public testing::QmlFixture {
protected:
    // One server serves all tests of the suite and keeps running between them, so each test signs
    // up its people under names of its own.
    static void SetUpTestSuite() { server = new DevServer(); }
    static void TearDownTestSuite()
    {
        delete server;
        server = nullptr;
    }
    // Clears up when a test ends; after a test whose own guard has already closed the window, the
    // reset does nothing.
    ~CallBannersLiveTest() override
    {
        window.reset();
        settle();
    }
    static DevServer* server;
};

// Null outside the suite's run: SetUpTestSuite fills it and TearDownTestSuite clears it.
DevServer* CallBannersLiveTest::server = nullptr;

// The window shows Boris's side only; Anna acts directly through her state, as a person on another
// device would.
TEST_F(CallBannersLiveTest, AnswerCollapseResumeAndTheOtherSideHangsUp)
{
    LiveUser anna(*server, QStringLiteral("annabanner"));
    LiveUser boris(*server, QStringLiteral("borisbanner"));
    // The screens (and the call page holding the state) go before the people they show.
    const auto screensFirst = qScopeGuard([this] {
        window.reset();
        settle();
    });
    // Both sides must be connected before anything happens, as the call reaches Boris as a live
    // event.
    ASSERT_TRUE(LiveUser::waitUntil([&] { return anna->realtimeReady() && boris->realtimeReady(); }));
    const ChatModel chat = finish(anna->createDirectChat(boris.id()));
    finish(boris->loadChats());
    extraImports = "import Tavelin.LiveCalls\n";
    ASSERT_TRUE(show(R"(
  property var appState: null
  OverlayHost {
    id: host
    objectName: "host"
    anchors.fill: parent
    home: Component { Item { CallBanners { objectName: "banners"; anchors.fill: parent; state: appState } } }
  }
)", 900, 640, {{QStringLiteral("appState"), QVariant::fromValue(static_cast<QObject*>(&boris.state()))}}));
    QQuickItem* host = find("host");
    ASSERT_NE(host, nullptr);
    // Counts the pages above the home screen: 0 with only the banners, 1 with the call page open.
    const auto depth = [host] { return host->property("pageDepth").toInt(); };
    // Looks the page up anew each time, because it is created and destroyed several times in this
    // test and a kept pointer would go stale.
    const auto page = [this] { return find("callSessionPage"); };

    // finish waits for the operation and hands back its result; the id in it is what the page must
    // show later.
    const CallModel call = finish(anna->startCall(chat.id, QStringLiteral("audio")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown(find("acceptCallButton")); }, 10000));
    QQuickItem* banners = find("banners");
    auto* ringer = banners->property("ringer").value<QObject*>();
    ASSERT_NE(ringer, nullptr);
    EXPECT_EQ(ringer->property("ringing").toString(), QStringLiteral("incoming"));

    clickItem(find("acceptCallButton"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return page() != nullptr; }, 10000)) << "the call page opens";
    EXPECT_EQ(page()->property("callId").toString(), call.id);
    EXPECT_EQ(depth(), 1);
    EXPECT_EQ(ringer->property("ringing").toString(), QString()) << "answered: the ring stops";
    ASSERT_NE(boris->activeCall(), nullptr);

    // "Свернуть": the page goes, the call stays, the active banner shows.
    ASSERT_TRUE(QTest::qWaitFor([&] { return host->property("pageDepth").toInt() == 1 && page()->opacity() == 1.0; }, 3000));
    clickItem(find("collapseButton"));
    // Ending the page must not end the call, which the active banner below proves by showing up.
    ASSERT_TRUE(QTest::qWaitFor([&] { return page() == nullptr; }, 5000));
    EXPECT_EQ(depth(), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown(find("activeCallBanner")); }, 3000));
    EXPECT_FALSE(shown(find("incomingCallBanner")));

    // The card leads back into the call.
    clickItem(find("activeCallCard"));
    // This is a new page object, so its call id is checked again.
    ASSERT_TRUE(QTest::qWaitFor([&] { return page() != nullptr; }, 10000)) << "the call page opens again";
    EXPECT_EQ(page()->property("callId").toString(), call.id);

    // Anna hangs up: Boris's page closes by itself and no banner is left.
    QPointer<QQuickItem> closing(page());
    finish(anna->endCall(call.id));
    // Two waits for two steps: first the page can no longer be found by name, then the object
    // itself is deleted.
    ASSERT_TRUE(QTest::qWaitFor([&] { return page() == nullptr; }, 10000)) << "the finished call closes its page";
    ASSERT_TRUE(QTest::qWaitFor([&] { return closing.isNull(); }, 5000)) << "and the page goes once it has faded out";
    EXPECT_EQ(depth(), 0);
    EXPECT_FALSE(shown(find("activeCallBanner")));
    EXPECT_FALSE(shown(find("incomingCallBanner")));
}

// Here the window shows the caller's side: Anna starts a video call from the conversation, and
// Boris is only asked whether it rings.
TEST_F(CallBannersLiveTest, TheConversationsCallChooserStartsTheCallAndOpensItsPage)
{
    LiveUser anna(*server, QStringLiteral("annachooser"));
    LiveUser boris(*server, QStringLiteral("borischooser"));
    const auto screensFirst = qScopeGuard([this] {
        window.reset();
        settle();
    });
    ASSERT_TRUE(LiveUser::waitUntil([&] { return anna->realtimeReady() && boris->realtimeReady(); }));
    const ChatModel chat = finish(anna->createDirectChat(boris.id()));
    finish(anna->loadChats());
    extraImports = "import Tavelin.LiveCalls\nimport Tavelin.LiveMessenger\n";
    // The window has an id because the conversation has a chatId property of its own: inside it a
    // plain chatId would name that property and bind it to itself.
    ASSERT_TRUE(show(R"(
  property var appState: null
  property string chatId
  OverlayHost {
    objectName: "host"
    anchors.fill: parent
    home: Component { LiveConversation { objectName: "conversation"; state: appState; chatId: window.chatId } }
  }
  id: window
)", 900, 640, {{QStringLiteral("appState"), QVariant::fromValue(static_cast<QObject*>(&anna.state()))},
               {QStringLiteral("chatId"), chat.id}}));
    QQuickItem* conversation = find("conversation");
    ASSERT_NE(conversation, nullptr);
    QObject* viewModel = conversation->property("viewModel").value<QObject*>();
    ASSERT_NE(viewModel, nullptr);
    // Calls the view model by name with the chosen kind, in place of clicks through the chooser.
    ASSERT_TRUE(QMetaObject::invokeMethod(viewModel, "chooseCall", Q_ARG(QString, QStringLiteral("video"))));

    // Asks the page stack for its current item, so null means that no page is open over the
    // conversation.
    const auto page = [this] { return find("pages")->property("currentItem").value<QQuickItem*>(); };
    ASSERT_TRUE(QTest::qWaitFor([&] { return page() != nullptr; }, 10000)) << "the call page opens";
    ASSERT_NE(anna->activeCall(), nullptr);
    // The page and the state must agree on the call; the kind and the chat below show that the
    // choice made in the conversation reached the service.
    EXPECT_EQ(page()->property("callId").toString(), anna->activeCall()->id);
    EXPECT_EQ(anna->activeCall()->kind, QStringLiteral("video"));
    EXPECT_EQ(anna->activeCall()->chatId, chat.id);
    // The ring reaches Boris over his own connection, some time after Anna's page has opened,
    // hence the wait.
    ASSERT_TRUE(LiveUser::waitUntil([&] { return boris->incomingCall() != nullptr; })) << "and rings on the other side";
    QPointer<QQuickItem> closing(page());
    // Anna ends the call through her state and not through the page, which must notice by itself
    // and close.
    finish(anna->endCall(anna->activeCall()->id));
    ASSERT_TRUE(QTest::qWaitFor([&] { return page() == nullptr; }, 10000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return closing.isNull(); }, 5000)) << "the page goes once it has faded out";
}

} // namespace

TEST_F(CallScreensTest, TheMessengersCallsSectionIsTheCallHistory)
{
    // Replaces the imports set by the fixture's constructor, so both modules are named; it has to
    // come before showWith.
    extraImports = "import Tavelin.LiveCalls\nimport Tavelin.LiveMessenger\n";
    LiveCallsTestAccess::upsertCall(*state, sampleCall("c1", kMe, kMe, "missed", "audio", currentInstant()));
    ASSERT_TRUE(showWith(R"(
  SectionBody { anchors.fill: parent; state: appState; section: 2 }
)", 400));
    // The section's content may be created after the window shows, so the test waits for it before
    // it looks for rows.
    ASSERT_TRUE(QTest::qWaitFor([&] { return find("callHistorySection") != nullptr; }, 3000));
    QQuickItem* row = find("callRow_0");
    ASSERT_NE(row, nullptr);
    // Only the start is compared, as the rest of the subtitle is the time of the call.
    EXPECT_TRUE(textOf(testing::QmlFixture::findIn(row, QStringLiteral("callRowSubtitle"))).startsWith(QStringLiteral("Исходящий · пропущен · ")));
}

TEST_F(CallScreensTest, TheShellLaysTheBannersOverItsContent)
{
    extraImports = "import Tavelin.LiveCalls\nimport Tavelin.LiveMessenger\n";
    ASSERT_TRUE(showWith(R"(
  LiveMessenger { objectName: "messenger"; anchors.fill: parent; state: appState; topInset: 20 }
)", 900));
    // Waits for the banner item to exist, not to be visible: without a call it must be there but
    // hidden.
    ASSERT_TRUE(QTest::qWaitFor([&] { return find("incomingCallBanner") != nullptr; }, 3000));
    QQuickItem* layer = find("callBannerLayer");
    QQuickItem* incoming = find("incomingCallBanner");
    ASSERT_NE(layer, nullptr);
    EXPECT_TRUE(layer->isAncestorOf(incoming)) << "in the shell's banner layer";
    EXPECT_FALSE(shown(incoming));
    LiveCallsTestAccess::hold(*state, held(sampleCall("i1", "u-vera", kMe, "ringing", "audio", currentInstant())), nullptr);
    EXPECT_TRUE(shown(incoming));
    // The inset of 20 adds to the banner's usual 12, so it sits at 32.
    EXPECT_EQ(incoming->y(), 20 + 12) << "below the top inset";
    EXPECT_FALSE(shown(find("activeCallBanner")));
}

} // namespace tavelin
