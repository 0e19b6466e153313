// "Новый чат", "Новая группа" and the message search in an offscreen window with a real
// AppState on the demo service, driven from the keyboard: the field has the keyboard when a
// sheet opens, arrows walk the results, Enter opens one, Escape closes and the keyboard goes
// back to the button that opened the sheet; and what a screen reader hears.
#include "state/store_live_support.h"
#include "ui/qml_fixture.h"

#include <QAccessible>
#include <QSignalSpy>
#include <QtQml/qqmlextensionplugin.h>

// Drives the new-chat, new-group and message-search sheets with key events and checks focus,
// accessible names and what ends up in the AppState. A shared fixture gives each test a service
// world, a state for one account and a window; its helpers send keys to the window and read back
// the item that has the active focus. The first three tests use a small scene of three buttons and
// three sheets, and the last two load LiveMessenger and LiveConversation to check how they use the
// same sheets. Search answers arrive asynchronously, so the tests wait on a list's count before
// they rely on its rows.
Q_IMPORT_QML_PLUGIN(Tavelin_LiveMessengerPlugin)

QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}
QT_END_NAMESPACE

namespace tavelin {
namespace {

using testsupport::finish;
using testsupport::LiveWorld;
using testsupport::waitUntil;

const QString kMe = QStringLiteral("sheets@keyboard.test");

class SearchSheetsQml : public testing::QmlFixture {
protected:
    // The scenes passed to show() carry no import lines, so the module with the sheets is named
    // here, before any of them is built.
    SearchSheetsQml() { extraImports = "import Tavelin.LiveMessenger\n"; }

    void SetUp() override
    {
        world = std::make_unique<LiveWorld>(std::vector<std::string>{"--demo"});
        // This account's username has no nika in it; the two below share that prefix, so a search
        // for nika is expected to find two people and nika_two just one.
        world->registerUser(kMe, QStringLiteral("sheetkeys"));
        oneId = world->registerUser(QStringLiteral("one@keyboard.test"), QStringLiteral("nika_one"));
        twoId = world->registerUser(QStringLiteral("two@keyboard.test"), QStringLiteral("nika_two"));
        state = world->device(QStringLiteral("desk"), kMe);
    }

    void TearDown() override
    {
        // The order matters: the scene holds the AppState as a bare QObject pointer, so the window
        // and its component go before the state, and the state is retired while the world it came
        // from still exists.
        window.reset();
        component.reset();
        settle();
        if (state)
            LiveWorld::retire(*state);
        state.reset();
        world.reset();
    }

    // Three buttons that open the sheets; the chat a sheet returns is recorded.
    QQuickWindow* showSheets(const QString& chatId = {}, int width = 420, int height = 760)
    {
        // The root collects ids with concat and assigns a new array, because a push into a var
        // property raises no change signal. The openers react to Return, and the first has focus
        // from the start.
        QQuickWindow* shown = show(R"(
  id: root
  property var appState: null
  property string chatId
  property var selected: []
  component Opener: Rectangle {
    property var sheet
    width: 120; height: 40
    activeFocusOnTab: true
    Accessible.role: Accessible.Button
    Keys.onReturnPressed: sheet.open()
  }
  Column {
    Opener { id: newChat; objectName: "newChat"; sheet: users; Accessible.name: "Новый чат"; focus: true }
    Opener { objectName: "newGroup"; sheet: group; Accessible.name: "Создать группу" }
    Opener { objectName: "findMessages"; sheet: messages; Accessible.name: "Поиск по сообщениям" }
  }
  UserSearchSheet {
    id: users
    state: root.appState
    onChatChosen: (chatId) => root.selected = root.selected.concat([chatId])
  }
  GroupCreateSheet {
    id: group
    state: root.appState
    onChatChosen: (chatId) => root.selected = root.selected.concat([chatId])
  }
  MessageSearchSheet {
    id: messages
    state: root.appState
    chatId: root.chatId
  }
)",
                                   width, height,
                                   {{QStringLiteral("appState"), QVariant::fromValue<QObject*>(state.get())},
                                    {QStringLiteral("chatId"), chatId}});
        if (shown) {
            // Items hold the active focus only in an active window, so activation comes before any
            // focus check.
            shown->requestActivate();
            waitUntil([&] { return shown->isActive(); }, 2000);
            settle();
        }
        return shown;
    }

    // The event goes to the window, which hands it to the item with the active focus, so a key
    // also tests where the keyboard is. settle() runs before returning, so that the next line can
    // read the result.
    void key(int k, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QTest::keyClick(window.get(), Qt::Key(k), modifiers);
        settle();
    }
    void type(const QString& text)
    {
        // Each letter is its own click with the text in the event and no key code, which is how
        // Cyrillic gets through. Handlers that match a key, such as Down or Escape, stay out of
        // it.
        for (const QChar c : text)
            QTest::sendKeyEvent(QTest::Click, window.get(), Qt::Key_unknown, QString(c), Qt::NoModifier);
        settle();
    }

    // Null when no item has the active focus. nameOf() and roleOf() accept that and answer with an
    // empty name or NoRole; reading a property straight from the result needs an item.
    QQuickItem* focused() const { return window ? window->activeFocusItem() : nullptr; }
    static QString nameOf(QQuickItem* item)
    {
        // Asks the accessibility interface, the source a screen reader uses, instead of a QML
        // property, so an item that exposes nothing yields an empty name and fails the comparison.
        QAccessibleInterface* a = item ? QAccessible::queryAccessibleInterface(item) : nullptr;
        return a ? a->text(QAccessible::Name) : QString();
    }
    static QAccessible::Role roleOf(QQuickItem* item)
    {
        QAccessibleInterface* a = item ? QAccessible::queryAccessibleInterface(item) : nullptr;
        return a ? a->role() : QAccessible::NoRole;
    }
    QStringList selected() const { return window->property("selected").toStringList(); }
    QObject* sheet(const char* name) const { return window->findChild<QObject*>(QString::fromLatin1(name)); }
    static QQuickItem* currentRow(QQuickItem* list)
    {
        return list ? list->property("currentItem").value<QQuickItem*>() : nullptr;
    }
    // Opens a sheet from its button by Enter; the keyboard lands in the sheet's first field.
    void openFrom(const char* opener, const char* sheetName)
    {
        QQuickItem* button = find(opener);
        ASSERT_NE(button, nullptr);
        // The button takes the focus first both to receive Return and to be the place where the
        // tests expect the keyboard to come back.
        button->forceActiveFocus(Qt::TabFocusReason);
        key(Qt::Key_Return);
        // Opening may take more than one pass of the event loop, so the caller's typing waits for
        // opened. A failed ASSERT leaves this helper, not the test that called it.
        ASSERT_TRUE(QTest::qWaitFor([&] { return sheet(sheetName)->property("opened").toBool(); }));
    }

    std::unique_ptr<LiveWorld> world;
    std::unique_ptr<AppState> state;
    QString oneId, twoId;
};

TEST_F(SearchSheetsQml, NewChatFromTheKeyboard)
{
    ASSERT_NE(showSheets(), nullptr);
    openFrom("newChat", "userSearchSheet");
    EXPECT_EQ(focused()->objectName(), QStringLiteral("sheetSearchInput"));
    EXPECT_EQ(nameOf(focused()), QStringLiteral("Имя или @username"));
    EXPECT_EQ(roleOf(focused()), QAccessible::EditableText);
    EXPECT_TRUE(find("userSearchHint")->isVisible());
    EXPECT_EQ(nameOf(find("sheetClose")), QStringLiteral("Закрыть"));
    EXPECT_EQ(roleOf(find("sheetClose")), QAccessible::Button);
    EXPECT_EQ(sheet("userSearchSheet")->property("title").toString(), QStringLiteral("Новый чат"));

    type(QStringLiteral("nika"));
    QQuickItem* list = find("userSearchResults");
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->property("count").toInt() == 2; }, 10000));
    EXPECT_FALSE(find("userSearchHint")->isVisible());

    // Down walks from the field into the results and along them; Up from the first goes back.
    key(Qt::Key_Down);
    EXPECT_TRUE(list->hasActiveFocus());
    EXPECT_EQ(list->property("currentIndex").toInt(), 0);
    // The order of the two matches is left open: the check takes either name, for example
    // nika_one, @nika_one, and below only asks that the second row differs from the first.
    const QString first = nameOf(currentRow(list));
    EXPECT_TRUE(first.startsWith(QStringLiteral("nika_"))) << first.toStdString();
    EXPECT_TRUE(first.contains(QStringLiteral(", @nika_"))) << first.toStdString();
    EXPECT_EQ(roleOf(currentRow(list)), QAccessible::ListItem);
    key(Qt::Key_Down);
    EXPECT_EQ(list->property("currentIndex").toInt(), 1);
    EXPECT_NE(nameOf(currentRow(list)), first);
    key(Qt::Key_Up);
    EXPECT_EQ(list->property("currentIndex").toInt(), 0);
    key(Qt::Key_Up);
    EXPECT_EQ(focused()->objectName(), QStringLiteral("sheetSearchInput"));

    // Enter on the second row opens that person's chat: the sheet closes, the keyboard goes
    // back to the button and the chat is reported.
    key(Qt::Key_Down);
    // From the field the first Down lands on row 0 and this one on row 1.
    key(Qt::Key_Down);
    const QString chosen = nameOf(currentRow(list));
    key(Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return selected().size() == 1; }, 10000));
    // Checked without another wait: by the time the chat is reported the sheet must already be
    // hidden and the focus back on its button.
    EXPECT_FALSE(sheet("userSearchSheet")->property("visible").toBool());
    EXPECT_EQ(focused(), find("newChat"));
    ChatPtr chat;
    for (const ChatPtr& c : state->chats()) {
        if (c->id == selected().front())
            chat = c;
    }
    ASSERT_NE(chat, nullptr);
    EXPECT_TRUE(chosen.startsWith(chat->title)) << chosen.toStdString() << " / " << chat->title.toStdString();

    // Opened again it starts empty; Escape closes it with nothing and the keyboard comes back.
    key(Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet("userSearchSheet")->property("opened").toBool(); }));
    EXPECT_EQ(focused()->objectName(), QStringLiteral("sheetSearchInput"));
    EXPECT_TRUE(focused()->property("text").toString().isEmpty());
    // With text in the field, one Escape still has to close the sheet and not just clear the
    // search.
    type(QStringLiteral("ni"));
    key(Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sheet("userSearchSheet")->property("visible").toBool(); }));
    EXPECT_EQ(focused(), find("newChat"));
    EXPECT_EQ(selected().size(), 1);
}

TEST_F(SearchSheetsQml, NewGroupFromTheKeyboard)
{
    ASSERT_NE(showSheets(), nullptr);
    openFrom("newGroup", "groupCreateSheet");
    EXPECT_EQ(nameOf(focused()), QStringLiteral("Название группы"));
    // Before the name stands the picture's button.
    key(Qt::Key_Backtab);
    EXPECT_EQ(nameOf(focused()), QStringLiteral("Добавить аватар группы"));
    EXPECT_EQ(roleOf(focused()), QAccessible::Button);
    key(Qt::Key_Tab);
    EXPECT_EQ(nameOf(focused()), QStringLiteral("Название группы"));
    // The people start as the contacts.
    QQuickItem* list = find("groupCandidates");
    // Compared with the state's own contacts, so the check holds with contacts and without them;
    // the notice for an empty list must agree.
    EXPECT_EQ(list->property("count").toInt(), int(state->contacts().size()));
    EXPECT_EQ(find("groupNoCandidates")->isVisible(), state->contacts().empty());
    type(QStringLiteral("Клуб"));
    key(Qt::Key_Tab);
    EXPECT_EQ(nameOf(focused()), QStringLiteral("Описание (необязательно)"));
    type(QStringLiteral("Книги"));
    key(Qt::Key_Tab);
    EXPECT_EQ(nameOf(focused()), QStringLiteral("Найти участников"));
    type(QStringLiteral("nika"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->property("count").toInt() == 2; }, 10000));

    // Down into the people, Space chooses one, Down and Enter another.
    key(Qt::Key_Down);
    EXPECT_TRUE(list->hasActiveFocus());
    EXPECT_EQ(roleOf(currentRow(list)), QAccessible::CheckBox);
    key(Qt::Key_Space);
    EXPECT_TRUE(find("groupSelectedCount")->isVisible());
    EXPECT_EQ(find("groupSelectedCount")->property("text").toString(), QStringLiteral("Выбрано: 1"));
    key(Qt::Key_Down);
    // Return toggles as Space does: on the second row it takes the count from 1 to 2, then back to
    // 1, and the last Space chooses that person again, so both are in when the group is created.
    key(Qt::Key_Return);
    EXPECT_EQ(find("groupSelectedCount")->property("text").toString(), QStringLiteral("Выбрано: 2"));
    key(Qt::Key_Return);
    EXPECT_EQ(find("groupSelectedCount")->property("text").toString(), QStringLiteral("Выбрано: 1"));
    key(Qt::Key_Space);

    // One Tab leaves the list from its second row and lands on the create button, so Tab does not
    // walk the rows.
    key(Qt::Key_Tab);
    EXPECT_EQ(nameOf(focused()), QStringLiteral("Создать группу"));
    EXPECT_EQ(roleOf(focused()), QAccessible::Button);
    key(Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return selected().size() == 1; }, 10000));
    EXPECT_FALSE(sheet("groupCreateSheet")->property("visible").toBool());
    EXPECT_EQ(focused(), find("newGroup"));
    ChatPtr chat;
    for (const ChatPtr& c : state->chats()) {
        if (c->id == selected().front())
            chat = c;
    }
    ASSERT_NE(chat, nullptr);
    EXPECT_EQ(chat->title, QStringLiteral("Клуб"));
    // Members are loaded through the state, not read from the sheet: the two chosen people and the
    // creator make three.
    const std::vector<PublicUser> members = finish(state->loadMembers(chat->id));
    EXPECT_EQ(members.size(), 3u);
}

TEST_F(SearchSheetsQml, MessageSearchShowsTheWholeMessageAndStaysOpen)
{
    const QString chatId = testsupport::createDirectChat(*state, oneId);
    const QString text = QStringLiteral("Встреча в пятницу у фонтана, после обеда, как договаривались");
    testsupport::postMessage(*state, chatId, QStringLiteral("c-1"), text);
    finish(state->loadChats());
    ASSERT_NE(showSheets(chatId), nullptr);
    openFrom("findMessages", "messageSearchSheet");
    EXPECT_EQ(nameOf(focused()), QStringLiteral("Текст сообщения"));
    EXPECT_TRUE(find("messageSearchHint")->isVisible());
    EXPECT_EQ(sheet("messageSearchSheet")->property("title").toString(), QStringLiteral("Поиск · nika_one"));

    type(QStringLiteral("фонтан"));
    QQuickItem* list = find("messageSearchResults");
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->property("count").toInt() == 1; }, 10000));
    key(Qt::Key_Down);
    // endsWith leaves room for whatever the row says ahead of the message, while the message
    // itself must be spoken in full.
    EXPECT_TRUE(nameOf(currentRow(list)).endsWith(text)) << nameOf(currentRow(list)).toStdString();
    key(Qt::Key_Return);
    QQuickItem* dialogText = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        // Looked up again on each try, because the dialog's text may not exist until Return has
        // been handled.
        dialogText = find("messageDialogText");
        return dialogText && dialogText->isVisible();
    }));
    EXPECT_EQ(dialogText->property("text").toString(), text);
    EXPECT_TRUE(dialogText->property("selectByMouse").toBool());
    // Once the dialog has opened, its button has the keyboard.
    EXPECT_TRUE(QTest::qWaitFor([&] { return nameOf(focused()) == QStringLiteral("Закрыть"); }));
    EXPECT_EQ(roleOf(focused()), QAccessible::Button);

    // The dialog closes on its button; the sheet stays, with the keyboard on its results.
    key(Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialogText->isVisible(); }));
    EXPECT_TRUE(sheet("messageSearchSheet")->property("visible").toBool());
    EXPECT_TRUE(list->hasActiveFocus());

    // No match: the empty state; Escape closes the sheet and the keyboard comes back.
    key(Qt::Key_Up);
    // Up from the first row gives the keyboard back to the field, so these letters reach the
    // search; the message has no ъъ, which leaves no match.
    type(QStringLiteral("ъъ"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return find("messageSearchEmpty")->isVisible(); }, 10000));
    key(Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sheet("messageSearchSheet")->property("visible").toBool(); }));
    EXPECT_EQ(focused(), find("findMessages"));
}

} // namespace
} // namespace tavelin

namespace tavelin {
namespace {

// The shell's "Новый чат" and "Создать группу" open the sheets, and the chat either returns
// becomes the shell's selected chat.
TEST_F(SearchSheetsQml, TheShellSelectsTheChatTheSheetsReturn)
{
    // Here the messenger supplies its own sheets; the test reaches them by object name and reads
    // the outcome from the shell, as this scene has no selected list.
    QQuickWindow* shown = show(R"(
  property var appState: null
  LiveMessenger { objectName: "messenger"; anchors.fill: parent; state: appState; focus: true }
)",
                               1000, 720, {{QStringLiteral("appState"), QVariant::fromValue<QObject*>(state.get())}});
    ASSERT_NE(shown, nullptr);
    QObject* messenger = find("messenger");
    QObject* shell = messenger->property("shell").value<QObject*>();
    ASSERT_NE(shell, nullptr);

    QMetaObject::invokeMethod(messenger, "openSearch");
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet("userSearchSheet")->property("opened").toBool(); }));
    EXPECT_EQ(focused()->objectName(), QStringLiteral("sheetSearchInput"));
    type(QStringLiteral("nika_two"));
    QQuickItem* list = find("userSearchResults");
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->property("count").toInt() == 1; }, 10000));
    // Return comes straight from the search field, with no Down first: a single match has to open
    // from there.
    key(Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !shell->property("selectedChatId").toString().isEmpty(); }, 10000));
    const QString direct = shell->property("selectedChatId").toString();
    EXPECT_EQ(shell->property("selectedChatTitle").toString(), QStringLiteral("nika_two"));

    QMetaObject::invokeMethod(messenger, "openGroup");
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet("groupCreateSheet")->property("opened").toBool(); }));
    type(QStringLiteral("Соседи"));
    // Calls create on the view model with nobody chosen, so a name alone has to be enough for a
    // group.
    QMetaObject::invokeMethod(sheet("groupCreateSheet")->property("viewModel").value<QObject*>(), "create");
    // selectedChatId is already filled by the direct chat, so waiting for a non-empty id would end
    // at once; the id must also differ from direct.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        const QString id = shell->property("selectedChatId").toString();
        return !id.isEmpty() && id != direct;
    }, 10000));
    EXPECT_EQ(shell->property("selectedChatTitle").toString(), QStringLiteral("Соседи"));
}

// The conversation header's search action opens the message search over that chat; Escape
// closes it and the keyboard returns to the action.
TEST_F(SearchSheetsQml, TheConversationsSearchActionOpensTheMessageSearch)
{
    const QString chatId = testsupport::createDirectChat(*state, twoId);
    testsupport::postMessage(*state, chatId, QStringLiteral("c-2"), QStringLiteral("Ключи под ковриком"));
    finish(state->loadChats());
    QQuickWindow* shown = show(R"(
  property var appState: null
  property string chat
  LiveConversation { objectName: "conversation"; anchors.fill: parent; focus: true; state: appState; chatId: chat }
)",
                               700, 720,
                               {{QStringLiteral("appState"), QVariant::fromValue<QObject*>(state.get())},
                                {QStringLiteral("chat"), chatId}});
    ASSERT_NE(shown, nullptr);
    QQuickItem* action = find("searchButton");
    ASSERT_NE(action, nullptr);
    // The method below is called directly instead of pressing the action, so the action has to
    // hold the focus beforehand to be the item the keyboard returns to.
    action->forceActiveFocus(Qt::TabFocusReason);
    QMetaObject::invokeMethod(find("conversation"), "openMessageSearch");
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet("messageSearchSheet")->property("opened").toBool(); }));
    EXPECT_EQ(sheet("messageSearchSheet")->property("title").toString(), QStringLiteral("Поиск · nika_two"));
    EXPECT_EQ(nameOf(focused()), QStringLiteral("Текст сообщения"));
    type(QStringLiteral("ковр"));
    QQuickItem* list = find("messageSearchResults");
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->property("count").toInt() == 1; }, 10000));
    key(Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sheet("messageSearchSheet")->property("visible").toBool(); }));
    EXPECT_EQ(focused(), action);
}

} // namespace
} // namespace tavelin
