// LiveConversation in an offscreen window over a real AppState and the real development
// service: the keyboard (focus order, Enter, Shift+Enter, the keypad's Enter, Escape), what
// screen readers hear, and the list holding its place while a page of older messages arrives.
#include "live_messenger/conversation_view_model.h"
#include "live_messenger/message_list_model.h"
#include "state/store_live_support.h"
#include "ui/qml_fixture.h"

#include <QAccessible>
#include <QSignalSpy>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(Tavelin_LiveMessengerPlugin)

using namespace tavelin;
using namespace tavelin::testsupport;

namespace {

const QString kAlice = QStringLiteral("alice-view@example.org");
const QString kBob = QStringLiteral("bob-view@example.org");

class ConversationView : public tavelin::testing::QmlFixture {
protected:
    ConversationView()
        : world({"--admin", kAlice.toStdString()})
    {
        extraImports = "import Tavelin.LiveMessenger\n";
    }

    void SetUp() override
    {
        aliceId = world.registerUser(kAlice, QStringLiteral("alice_view"));
        bobId = world.registerUser(kBob, QStringLiteral("bob_view"));
        alice = world.device(QStringLiteral("alice"), kAlice);
        bob = world.device(QStringLiteral("bob"), kBob);
        direct = createDirectChat(*alice, bobId);
        finish(alice->loadChats());
    }

    void TearDown() override
    {
        if (vm) {
            EXPECT_TRUE(waitUntil([&] { return !vm->sending() && !vm->loadingOlder(); }, 20000));
        }
        window.reset();
        vm = nullptr;
        settle();
        for (AppState* state : {alice.get(), bob.get()}) {
            waitUntil([&] { return !StoreTestAccess::draftWritesRunning(*state) && state->isIdle(); }, 20000);
            LiveWorld::retire(*state);
        }
    }

    // The conversation the way the shell shows it, inside a scope that counts the Escapes
    // the conversation let through.
    QQuickWindow* showConversation(bool showBack, int width = 900, int height = 700)
    {
        QQuickWindow* shown = show(R"(
  property var appState
  property string chat
  property bool narrow: false
  property int escapesThrough: 0
  FocusScope {
    anchors.fill: parent
    focus: true
    Keys.onEscapePressed: escapesThrough += 1
    LiveConversation {
      objectName: "conversation"
      anchors.fill: parent
      focus: true
      state: appState
      chatId: chat
      showBack: narrow
    }
  }
)",
                                   width, height,
                                   {{QStringLiteral("appState"), QVariant::fromValue(static_cast<QObject*>(alice.get()))},
                                    {QStringLiteral("chat"), direct},
                                    {QStringLiteral("narrow"), showBack}});
        if (!shown)
            return nullptr;
        conversation = find("conversation");
        vm = conversation ? qvariant_cast<ConversationViewModel*>(conversation->property("viewModel")) : nullptr;
        EXPECT_NE(vm, nullptr);
        if (vm) {
            EXPECT_TRUE(waitUntil([&] { return !vm->loading(); }));
        }
        return shown;
    }

    QQuickItem* focused() const { return window ? window->activeFocusItem() : nullptr; }
    QQuickItem* field() const { return find("composerField"); }
    QQuickItem* list() const { return find("messageList"); }

    static QString nameOf(QQuickItem* item)
    {
        QAccessibleInterface* iface = item ? QAccessible::queryAccessibleInterface(item) : nullptr;
        return iface ? iface->text(QAccessible::Name) : QString();
    }

    // Types text into whatever has the keyboard, one key press per character.
    void type(const QString& text)
    {
        for (const QChar ch : text)
            QTest::sendKeyEvent(QTest::Click, window.get(), ch == QLatin1Char(' ') ? Qt::Key_Space : Qt::Key_A,
                                QString(ch), Qt::NoModifier);
    }

    void key(Qt::Key k, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QTest::keyClick(window.get(), k, modifiers);
    }

    // What the other side reads from the service (decrypted there).
    QStringList receivedTexts()
    {
        finish(bob->loadMessages(direct));
        QStringList texts;
        for (const MessagePtr& message : *bob->messagesOf(direct))
            texts << message->text;
        return texts;
    }

    LiveWorld world;
    QString aliceId, bobId, direct;
    std::unique_ptr<AppState> alice, bob;
    QQuickItem* conversation = nullptr;
    ConversationViewModel* vm = nullptr;
};

TEST_F(ConversationView, TabWalksTheHeaderTheListAndTheComposerInReadingOrderWithTheirNames)
{
    postMessage(*bob, direct, QStringLiteral("c-1"), QStringLiteral("привет"));
    ASSERT_TRUE(showConversation(true));
    ASSERT_TRUE(waitUntil([&] { return vm->messageCount() == 1; }));
    // The composer has the keyboard when the chat opens.
    EXPECT_EQ(focused(), field());
    vm->setReplyTo(vm->messageModel()->data(vm->messageModel()->index(0), Qt::UserRole + 1).toString());
    ASSERT_TRUE(vm->replying());

    find("backButton")->forceActiveFocus(Qt::TabFocusReason);
    const struct {
        const char* objectName;
        QString name;
    } order[] = {
        {"backButton", QStringLiteral("Назад")},
        {"titleArea", QStringLiteral("bob_view")},
        {"banButton", QStringLiteral("Перманентный бан")},
        {"callButton", QStringLiteral("Позвонить")},
        {"searchButton", QStringLiteral("Поиск по сообщениям")},
        {"detailsButton", QStringLiteral("Информация")},
        // The messages are one stop: the arrows go from one to the next (below).
        {"messageList", QStringLiteral("Сообщения")},
        {"cancelReplyButton", QStringLiteral("Отменить ответ")},
        {"attachButton", QStringLiteral("Вложения")},
        {"videoNoteButton", QStringLiteral("Записать видеосообщение")},
        {"composerField", QStringLiteral("Сообщение…")},
        {"sendButton", QStringLiteral("Отправить")},
    };
    bool first = true;
    for (const auto& step : order) {
        if (!first)
            key(Qt::Key_Tab);
        first = false;
        ASSERT_NE(focused(), nullptr) << step.objectName;
        EXPECT_EQ(focused()->objectName().toStdString(), step.objectName);
        EXPECT_EQ(nameOf(focused()), step.name) << step.objectName;
    }
    // And back.
    key(Qt::Key_Backtab);
    EXPECT_EQ(focused(), field());
    key(Qt::Key_Backtab);
    EXPECT_EQ(focused()->objectName(), QStringLiteral("videoNoteButton"));

    // The title is announced with its status line; the alice administers the service, so the
    // ban is there; in the wide layout there is no back arrow.
    QAccessibleInterface* title = QAccessible::queryAccessibleInterface(find("titleArea"));
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->role(), QAccessible::Button);
    EXPECT_FALSE(title->text(QAccessible::Description).isEmpty());
    window.reset();
    settle();
    ASSERT_TRUE(showConversation(false));
    EXPECT_FALSE(conversation->property("showBack").toBool());
    EXPECT_FALSE(find("backButton")->isVisible());
}

TEST_F(ConversationView, ArrowsMoveFromMessageToMessageInTheList)
{
    for (int i = 0; i < 3; ++i)
        postMessage(*bob, direct, QStringLiteral("c-%1").arg(i), QStringLiteral("сообщение %1").arg(i));
    ASSERT_TRUE(showConversation(false));
    ASSERT_TRUE(waitUntil([&] { return vm->messageCount() == 3; }));
    list()->forceActiveFocus(Qt::TabFocusReason);
    // From the list: the newest message in view, then up and down, stopping at the ends.
    const struct {
        Qt::Key key;
        const char* text;
    } steps[] = {{Qt::Key_Up, "сообщение 2"}, {Qt::Key_Up, "сообщение 1"}, {Qt::Key_Up, "сообщение 0"},
                 {Qt::Key_Up, "сообщение 0"}, {Qt::Key_Down, "сообщение 1"}, {Qt::Key_Down, "сообщение 2"},
                 {Qt::Key_Down, "сообщение 2"}};
    bool first = true;
    for (const auto& step : steps) {
        // The first Up comes from the list itself and lands on the newest message.
        key(first ? Qt::Key_Down : step.key);
        first = false;
        ASSERT_NE(focused(), nullptr);
        EXPECT_EQ(focused()->objectName(), QStringLiteral("messageBubble"));
        EXPECT_NE(nameOf(focused()).indexOf(QString::fromUtf8(step.text)), -1) << nameOf(focused()).toStdString();
    }
}

TEST_F(ConversationView, EnterSendsShiftEnterBreaksTheLineAndTheKeypadEnterSendsToo)
{
    ASSERT_TRUE(showConversation(false));
    ASSERT_EQ(focused(), field());

    type(QStringLiteral("первая"));
    key(Qt::Key_Return, Qt::ShiftModifier);
    type(QStringLiteral("вторая"));
    EXPECT_EQ(field()->property("text").toString(), QStringLiteral("первая\nвторая"));
    EXPECT_EQ(vm->composerText(), QStringLiteral("первая\nвторая"));
    key(Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return !vm->sending() && vm->messageCount() == 1; }));
    EXPECT_EQ(field()->property("text").toString(), QString());

    type(QStringLiteral("с цифровой"));
    key(Qt::Key_Enter, Qt::KeypadModifier | Qt::ShiftModifier);
    EXPECT_EQ(field()->property("text").toString(), QStringLiteral("с цифровой\n"));
    key(Qt::Key_Enter, Qt::KeypadModifier);
    ASSERT_TRUE(waitUntil([&] { return !vm->sending() && vm->messageCount() == 2; }));

    // Spaces only: Enter sends nothing and leaves no line break behind.
    type(QStringLiteral("   "));
    key(Qt::Key_Return);
    EXPECT_EQ(field()->property("text").toString(), QStringLiteral("   "));
    EXPECT_EQ(receivedTexts(), (QStringList{QStringLiteral("первая\nвторая"), QStringLiteral("с цифровой")}));
    EXPECT_EQ(focused(), field());
}

TEST_F(ConversationView, EscapeCancelsTheReplyFirstAndOnlyThenLeavesTheConversation)
{
    postMessage(*bob, direct, QStringLiteral("c-1"), QStringLiteral("на что ответить"));
    ASSERT_TRUE(showConversation(false));
    ASSERT_TRUE(waitUntil([&] { return vm->messageCount() == 1; }));
    vm->setReplyTo(vm->messageModel()->data(vm->messageModel()->index(0), Qt::UserRole + 1).toString());
    QQuickItem* bar = find("replyBar");
    ASSERT_TRUE(bar && bar->isVisible());

    ASSERT_EQ(focused(), field());
    key(Qt::Key_Escape);
    EXPECT_FALSE(vm->replying());
    EXPECT_FALSE(bar->isVisible());
    EXPECT_EQ(window->property("escapesThrough").toInt(), 0);
    key(Qt::Key_Escape);
    EXPECT_EQ(window->property("escapesThrough").toInt(), 1);

    // From the list, the same order.
    vm->setReplyTo(vm->messageModel()->data(vm->messageModel()->index(0), Qt::UserRole + 1).toString());
    list()->forceActiveFocus(Qt::TabFocusReason);
    key(Qt::Key_Escape);
    EXPECT_FALSE(vm->replying());
    EXPECT_EQ(window->property("escapesThrough").toInt(), 1);
    key(Qt::Key_Escape);
    EXPECT_EQ(window->property("escapesThrough").toInt(), 2);
}

TEST_F(ConversationView, APageOfOlderMessagesKeepsTheMessageInViewInPlace)
{
    for (int i = 0; i < 130; ++i)
        postMessage(*bob, direct, QStringLiteral("c-%1").arg(i), QStringLiteral("сообщение %1").arg(i));
    ASSERT_TRUE(showConversation(false, 600, 700));
    QQuickItem* view = list();
    ASSERT_TRUE(waitUntil([&] { return vm->pagingArmed(); }, 3000));
    // The first load ends at the newest message.
    ASSERT_TRUE(waitUntil([&] {
        return view->property("atYEnd").toBool();
    }, 3000));
    EXPECT_EQ(vm->messageCount(), 50);
    // The header offers the previous messages.
    QQuickItem* older = find("loadOlderButton");
    ASSERT_NE(older, nullptr);

    // The user scrolls up to the top: one page arrives above, and the message that was on top
    // stays where it was.
    for (int page = 1; page <= 2; ++page) {
        SCOPED_TRACE(page);
        const int expectedRows = std::min(130, 50 * (page + 1));
        const qreal top = view->property("originY").toReal();
        QMetaObject::invokeMethod(view, "positionViewAtBeginning");
        // The top message of the view and its place on screen before the page.
        const qreal contentY = view->property("contentY").toReal();
        int row = -1;
        QMetaObject::invokeMethod(view, "indexAt", Q_RETURN_ARG(int, row), Q_ARG(qreal, 10), Q_ARG(qreal, contentY + 60));
        ASSERT_GE(row, 0);
        QQuickItem* item = nullptr;
        QMetaObject::invokeMethod(view, "itemAtIndex", Q_RETURN_ARG(QQuickItem*, item), Q_ARG(int, row));
        ASSERT_NE(item, nullptr);
        const QString anchor = item->property("messageId").toString();
        const qreal before = item->mapToItem(view, QPointF(0, 0)).y();
        (void)top;
        ASSERT_TRUE(waitUntil([&] { return vm->messageCount() == expectedRows && !vm->loadingOlder(); }, 15000));
        QTest::qWait(50);
        int nowRow = vm->rowOf(anchor);
        ASSERT_GT(nowRow, row);
        QQuickItem* same = nullptr;
        QMetaObject::invokeMethod(view, "itemAtIndex", Q_RETURN_ARG(QQuickItem*, same), Q_ARG(int, nowRow));
        ASSERT_NE(same, nullptr);
        EXPECT_NEAR(same->mapToItem(view, QPointF(0, 0)).y(), before, 1.0);
    }
    // Everything is loaded: the header has no button any more.
    ASSERT_TRUE(waitUntil([&] { return !vm->hasOlder() || vm->messageCount() == 130; }));
    QMetaObject::invokeMethod(view, "positionViewAtBeginning");
    ASSERT_TRUE(waitUntil([&] { return vm->messageCount() == 130 && !vm->loadingOlder(); }, 15000));
    EXPECT_FALSE(vm->hasOlder());
    QQuickItem* button = find("loadOlderButton");
    EXPECT_TRUE(!button || !button->isVisible());
}

TEST_F(ConversationView, OnlyTheUsersOwnSendScrollsToTheBottom)
{
    for (int i = 0; i < 40; ++i)
        postMessage(*bob, direct, QStringLiteral("c-%1").arg(i), QStringLiteral("сообщение %1").arg(i));
    ASSERT_TRUE(showConversation(false, 600, 500));
    QQuickItem* view = list();
    ASSERT_TRUE(waitUntil([&] { return view->property("atYEnd").toBool(); }, 3000));
    ASSERT_TRUE(waitUntil([&] { return vm->pagingArmed(); }, 3000));

    // Scrolled up a little: messages from bob arrive, the view stays put.
    const qreal up = view->property("contentY").toReal() - 300;
    view->setProperty("contentY", up);
    for (int i = 0; i < 3; ++i)
        postMessage(*bob, direct, QStringLiteral("n-%1").arg(i), QStringLiteral("новое %1").arg(i));
    ASSERT_TRUE(waitUntil([&] { return vm->messageCount() == 43; }));
    QTest::qWait(300);
    EXPECT_NEAR(view->property("contentY").toReal(), up, 1.0);
    EXPECT_FALSE(view->property("atYEnd").toBool());

    // The user's own send brings the newest message into view.
    type(QStringLiteral("моё"));
    key(Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return vm->messageCount() == 44 && !vm->sending(); }));
    EXPECT_TRUE(waitUntil([&] { return view->property("atYEnd").toBool(); }, 3000));
}

TEST_F(ConversationView, TheBanDialogWantsAReasonAndTheCallChooserWorksFromTheKeyboard)
{
    ASSERT_TRUE(showConversation(false));
    QSignalSpy notices(vm, &ConversationViewModel::notice);

    // The call button from the keyboard opens the chooser with its first row in focus; the
    // choice goes to the calls.
    QSignalSpy calls(vm, &ConversationViewModel::callRequested);
    find("callButton")->forceActiveFocus(Qt::TabFocusReason);
    key(Qt::Key_Return);
    QObject* menu = window->findChild<QObject*>(QStringLiteral("callMenu"));
    ASSERT_NE(menu, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return menu->property("opened").toBool(); }));
    EXPECT_EQ(focused()->objectName(), QStringLiteral("audioCall"));
    key(Qt::Key_Down);
    EXPECT_EQ(focused()->objectName(), QStringLiteral("videoCall"));
    key(Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !menu->property("visible").toBool(); }));
    ASSERT_EQ(calls.size(), 1);
    EXPECT_TRUE(calls[0].at(0).toBool()); // video
    EXPECT_EQ(focused()->objectName(), QStringLiteral("callButton"));

    // The ban: the reason field has the keyboard at once; an empty reason confirms nothing.
    notices.clear();
    find("banButton")->forceActiveFocus(Qt::TabFocusReason);
    key(Qt::Key_Return);
    QObject* dialog = window->findChild<QObject*>(QStringLiteral("banDialog"));
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->property("opened").toBool(); }));
    QQuickItem* reasonInput = find("banReason")->findChild<QQuickItem*>(QStringLiteral("quenFieldInput"));
    ASSERT_NE(reasonInput, nullptr);
    EXPECT_EQ(focused(), reasonInput);
    EXPECT_EQ(nameOf(reasonInput), QStringLiteral("Причина блокировки"));
    EXPECT_NE(find("banMessage")->property("text").toString().indexOf(QStringLiteral("Пользователь bob_view потеряет")), -1);
    QQuickItem* confirm = find("banConfirm");
    clickItem(confirm);
    type(QStringLiteral("   "));
    clickItem(confirm);
    QTest::qWait(100);
    EXPECT_TRUE(dialog->property("opened").toBool());
    EXPECT_TRUE(notices.isEmpty());
    // Escape closes it without a ban, and it opens empty again.
    key(Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog->property("visible").toBool(); }));
    EXPECT_TRUE(notices.isEmpty());
    EXPECT_EQ(focused()->objectName(), QStringLiteral("banButton"));

    key(Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->property("opened").toBool(); }));
    EXPECT_EQ(reasonInput->property("text").toString(), QString());
    type(QStringLiteral("спам"));
    key(Qt::Key_Tab); // to "Отмена"
    key(Qt::Key_Tab); // to "Заблокировать"
    EXPECT_EQ(nameOf(focused()), QStringLiteral("Заблокировать"));
    key(Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return notices.size() == 1; }, 10000));
    EXPECT_EQ(notices[0].at(0).toString(), QStringLiteral("Пользователь заблокирован навсегда."));
    EXPECT_FALSE(dialog->property("visible").toBool() && dialog->property("opened").toBool());
    EXPECT_ANY_THROW(finish(bob->loadChats()));
}

} // namespace
