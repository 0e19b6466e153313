// The section body with a real AppState of a new account on the demo service, in an
// offscreen window: the keyboard's way through the chats and contacts sections, the tile
// menu and the archive sheet, and what a screen reader hears.
#include "state/store_live_support.h"
#include "ui/app/media_image_provider.h"
#include "ui/qml_fixture.h"

#include <QAccessible>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QtQml/qqmlextensionplugin.h>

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
using StoreAccess = ::tavelin::StoreTestAccess;

const QString kMe = QStringLiteral("keyboard@chatlist.test");

class ChatSectionsQml : public testing::QmlFixture {
protected:
    ChatSectionsQml() { extraImports = "import Tavelin.LiveMessenger\n"; }

    void SetUp() override
    {
        world = std::make_unique<LiveWorld>(std::vector<std::string>{"--demo"});
        world->registerUser(kMe, QStringLiteral("keyboard"));
        state = world->open(QStringLiteral("desk"));
        finish(state->initialize());
        ASSERT_FALSE(world->signIn(*state, kMe));
        ASSERT_TRUE(waitUntil([&] { return !state->syncing() && state->chats().size() >= 6; }, 20000));
    }

    void TearDown() override
    {
        window.reset();
        component.reset();
        settle();
        if (state)
            LiveWorld::retire(*state);
        state.reset();
        world.reset();
    }

    QQuickWindow* showBody(int section = 0, int width = 420, int height = 760)
    {
        // Pictures of the service come through AppState, as in the application.
        if (!engine.imageProvider(QLatin1String(MediaImageProvider::kId)))
            engine.addImageProvider(QLatin1String(MediaImageProvider::kId), new MediaImageProvider(*state));
        QQuickWindow* shown = show(R"(
  id: root
  property var appState: null
  property var selected: []
  property var edits: []
  property int searches: 0
  SectionBody {
    id: body
    objectName: "body"
    anchors.fill: parent
    focus: true
    state: root.appState
    section: )" + QByteArray::number(section) + R"(
    chatSearchText: root.edits.length > 0 ? root.edits[root.edits.length - 1] : ""
    onSelectRequested: (chatId) => root.selected = root.selected.concat([chatId])
    onChatSearchTextEdited: (text) => root.edits = root.edits.concat([text])
    onSearchRequested: root.searches += 1
  }
)",
                                   width, height, {{QStringLiteral("appState"), QVariant::fromValue<QObject*>(state.get())}});
        if (shown) {
            shown->requestActivate();
            waitUntil([&] { return shown->isActive(); }, 2000);
            settle();
            waitUntil([&] {
                QQuickItem* list = find(section == 1 ? "contactList" : "chatList");
                return section > 1 || (list && list->property("count").toInt() > 0);
            });
            QTest::qWait(450); // the staggered entry of the first tiles
        }
        return shown;
    }

    void key(int k, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QTest::keyClick(window.get(), Qt::Key(k), modifiers);
        settle();
    }
    void type(const QString& text)
    {
        for (const QChar c : text)
            QTest::sendKeyEvent(QTest::Click, window.get(), Qt::Key_unknown, QString(c), Qt::NoModifier);
        settle();
    }

    QQuickItem* focused() const { return window ? window->activeFocusItem() : nullptr; }
    static QString nameOf(QQuickItem* item)
    {
        QAccessibleInterface* a = item ? QAccessible::queryAccessibleInterface(item) : nullptr;
        return a ? a->text(QAccessible::Name) : QString();
    }
    static QAccessible::Role roleOf(QQuickItem* item)
    {
        QAccessibleInterface* a = item ? QAccessible::queryAccessibleInterface(item) : nullptr;
        return a ? a->role() : QAccessible::NoRole;
    }
    QStringList selected() const { return window->property("selected").toStringList(); }

    QString chatTitled(const QString& title) const
    {
        for (const ChatPtr& chat : state->chats())
            if (chat->title == title)
                return chat->id;
        return {};
    }

    QObject* chatMenu() const { return window->findChild<QObject*>(QStringLiteral("chatMenu")); }
    bool menuOpen() const { return chatMenu() && chatMenu()->property("opened").toBool(); }
    QObject* archiveSheet() const { return window->findChild<QObject*>(QStringLiteral("archiveSheet")); }

    std::unique_ptr<LiveWorld> world;
    std::unique_ptr<AppState> state;
};

TEST_F(ChatSectionsQml, TabWalksSearchChipsAndListAndTilesAnnounceThemselves)
{
    ASSERT_NE(showBody(), nullptr);
    // The search is where the section starts; Tab then goes in reading order.
    QQuickItem* start = focused();
    ASSERT_NE(start, nullptr);
    EXPECT_EQ(start->objectName(), QStringLiteral("searchBoxInput"));
    EXPECT_EQ(nameOf(start), QStringLiteral("Поиск чатов…"));
    QStringList order;
    for (int i = 0; i < 5; ++i) {
        key(Qt::Key_Tab);
        order << (focused() ? focused()->objectName() : QString());
    }
    ASSERT_EQ(order.mid(0, 4), (QStringList{"chip-all", "chip-unread", "chip-groups", "chip-favorites"}));
    EXPECT_EQ(nameOf(find("chip-unread")), QStringLiteral("Непрочитанные"));
    EXPECT_EQ(roleOf(find("chip-all")), QAccessible::RadioButton);

    // The fifth stop is the list's first tile (the pinned chat).
    QQuickItem* tile = focused();
    ASSERT_NE(tile, nullptr);
    const QString first = nameOf(tile);
    EXPECT_EQ(roleOf(tile), QAccessible::ListItem);
    EXPECT_TRUE(first.startsWith(QStringLiteral("Борис Петров, закреплён, 📷 Изображение"))) << first.toStdString();
    EXPECT_TRUE(first.contains(QStringLiteral("непрочитанных: 1"))) << first.toStdString();

    // Down moves to the next tile: Alice, her last line, its time and two unread.
    key(Qt::Key_Down);
    const QString second = nameOf(focused());
    EXPECT_TRUE(second.startsWith(QStringLiteral("Алиса Смирнова, И загляни в общий чат 🙂, "))) << second.toStdString();
    EXPECT_TRUE(second.contains(QRegularExpression(QStringLiteral(", \\d\\d:\\d\\d, непрочитанных: 2$"))))
        << second.toStdString();

    // Shift+Tab goes back the same way.
    key(Qt::Key_Tab, Qt::ShiftModifier);
    EXPECT_EQ(focused()->objectName(), QStringLiteral("chip-favorites"));

    // Tab comes back to the list's current tile; Enter opens its chat.
    key(Qt::Key_Tab);
    key(Qt::Key_Return);
    ASSERT_EQ(selected().size(), 1);
    EXPECT_EQ(selected().front(), chatTitled(QStringLiteral("Алиса Смирнова")));
}

TEST_F(ChatSectionsQml, TheTileMenuOpensFromTheKeyboardAndThePointerAndPins)
{
    ASSERT_NE(showBody(), nullptr);
    QQuickItem* list = find("chatList");
    ASSERT_NE(list, nullptr);
    list->forceActiveFocus(Qt::TabFocusReason);
    settle();
    key(Qt::Key_Down); // Alice
    const QString alice = chatTitled(QStringLiteral("Алиса Смирнова"));

    // The context-menu key opens the menu with its first row under the ring; Escape closes it
    // and the tile has the keyboard again.
    QQuickItem* tile = focused();
    key(Qt::Key_Menu);
    ASSERT_TRUE(QTest::qWaitFor([&] { return menuOpen(); }));
    EXPECT_EQ(focused() ? focused()->objectName() : QString(), QStringLiteral("chatMenuPin"));
    EXPECT_EQ(nameOf(focused()), QStringLiteral("Закрепить"));
    key(Qt::Key_Down);
    EXPECT_EQ(focused()->objectName(), QStringLiteral("chatMenuFavorite"));
    key(Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !chatMenu()->property("visible").toBool(); }));
    EXPECT_EQ(focused(), tile);

    // Shift+F10 opens it too; Enter on "Закрепить" pins the chat at the service.
    key(Qt::Key_F10, Qt::ShiftModifier);
    ASSERT_TRUE(QTest::qWaitFor([&] { return menuOpen(); }));
    key(Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] {
        for (const ChatPtr& chat : state->chats())
            if (chat->id == alice)
                return chat->pinnedAt.has_value();
        return false;
    }));

    // A right click on a tile opens the same menu, now offering to unpin.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !chatMenu()->property("visible").toBool(); }));
    settle();
    QQuickItem* aliceTile = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        settle();
        aliceTile = nullptr;
        for (QQuickItem* child : list->property("contentItem").value<QQuickItem*>()->childItems())
            if (child->property("chatId").toString() == alice && child->property("pinned").toBool())
                aliceTile = child;
        return aliceTile != nullptr;
    }));
    const QPointF centre = aliceTile->mapToScene(QPointF(aliceTile->width() / 2, aliceTile->height() / 2));
    QTest::mouseClick(window.get(), Qt::RightButton, Qt::NoModifier, centre.toPoint());
    ASSERT_TRUE(QTest::qWaitFor([&] { return menuOpen(); }));
    EXPECT_EQ(find("chatMenuPin") ? find("chatMenuPin")->property("text").toString() : QString(), QStringLiteral("Открепить"));
    EXPECT_EQ(chatMenu()->property("chatId").toString(), alice);
    key(Qt::Key_Escape);
}

TEST_F(ChatSectionsQml, SearchingArchiveOpensTheSheetAndEscapeClosesIt)
{
    ASSERT_NE(showBody(), nullptr);
    QQuickItem* archiveRow = find("archiveRow");
    ASSERT_NE(archiveRow, nullptr);
    EXPECT_FALSE(archiveRow->isVisible());
    type(QStringLiteral("Архив"));
    EXPECT_EQ(window->property("edits").toStringList().last(), QStringLiteral("Архив"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return archiveRow->isVisible(); }));
    EXPECT_EQ(nameOf(archiveRow), QStringLiteral("Скрытый архив, чатов: 1"));

    // From the search, past the four chips, to the archive row; Enter opens the sheet.
    for (int i = 0; i < 5; ++i)
        key(Qt::Key_Tab);
    EXPECT_EQ(focused(), archiveRow);
    key(Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return archiveSheet()->property("opened").toBool(); }));
    QQuickItem* archived = find("archivedList");
    ASSERT_TRUE(QTest::qWaitFor([&] { return archived && archived->property("count").toInt() == 1; }));
    EXPECT_EQ(nameOf(focused()), QStringLiteral("Дарья Белова, в архиве"));

    // Enter on an archived chat closes the sheet and then opens the chat.
    key(Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return selected().size() == 1; }));
    ASSERT_FALSE(state->archivedChats().empty());
    EXPECT_EQ(selected().front(), state->archivedChats().front()->id);
    EXPECT_FALSE(archiveSheet()->property("visible").toBool());

    // Opened again: Tab reaches the row's unarchive button; Escape closes the sheet and the
    // keyboard comes back to where it was opened.
    archiveRow->forceActiveFocus(Qt::TabFocusReason);
    key(Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return archiveSheet()->property("opened").toBool(); }));
    key(Qt::Key_Tab);
    EXPECT_EQ(nameOf(focused()), QStringLiteral("Вернуть из архива"));
    key(Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !archiveSheet()->property("visible").toBool(); }));
    EXPECT_EQ(focused(), archiveRow);
    EXPECT_EQ(selected().size(), 1);

    // And once more after Escape: the keys still reach the sheet's list.
    key(Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return archiveSheet()->property("opened").toBool(); }));
    EXPECT_EQ(nameOf(focused()), QStringLiteral("Дарья Белова, в архиве"));
    key(Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return selected().size() == 2; }));
}

TEST_F(ChatSectionsQml, PullingPastTheTopRevealsTheArchiveAndOpeningATileByPointerSelectsIt)
{
    ASSERT_NE(showBody(), nullptr);
    QQuickItem* list = find("chatList");
    QQuickItem* archiveRow = find("archiveRow");
    ASSERT_NE(list, nullptr);
    ASSERT_NE(archiveRow, nullptr);
    EXPECT_FALSE(archiveRow->isVisible());

    // Pulling the list down past its top reveals the hidden archive.
    auto pull = [&](int distance) {
        const QPoint start = list->mapToScene(QPointF(list->width() / 2, 30)).toPoint();
        QTest::mousePress(window.get(), Qt::LeftButton, Qt::NoModifier, start);
        for (int dy = 2; dy <= distance; dy += 2)
            QTest::mouseMove(window.get(), start + QPoint(0, dy), 8);
        QTest::mouseRelease(window.get(), Qt::LeftButton, Qt::NoModifier, start + QPoint(0, distance), 8);
        QTest::qWait(600);
    };
    pull(140);
    ASSERT_TRUE(QTest::qWaitFor([&] { return archiveRow->isVisible(); }));
    EXPECT_TRUE(selected().isEmpty()) << "a pull is no tap";

    // A tap on a tile selects its chat.
    QQuickItem* tile = nullptr;
    for (QQuickItem* child : list->property("contentItem").value<QQuickItem*>()->childItems())
        if (child->property("title").toString() == QStringLiteral("Вера Кузнецова"))
            tile = child;
    ASSERT_NE(tile, nullptr);
    clickItem(tile);
    ASSERT_TRUE(QTest::qWaitFor([&] { return selected().size() == 1; }));
    EXPECT_EQ(selected().front(), chatTitled(QStringLiteral("Вера Кузнецова")));
}

TEST_F(ChatSectionsQml, ContactsAndThePlaceholderSections)
{
    ASSERT_NE(showBody(1), nullptr);
    EXPECT_EQ(focused() ? focused()->objectName() : QString(), QStringLiteral("searchBoxInput"));
    EXPECT_EQ(nameOf(focused()), QStringLiteral("Поиск контактов…"));
    key(Qt::Key_Tab);
    EXPECT_EQ(focused()->objectName(), QStringLiteral("findUser"));
    EXPECT_EQ(nameOf(focused()), QStringLiteral("Найти пользователя"));
    key(Qt::Key_Return);
    EXPECT_EQ(window->property("searches").toInt(), 1);
    key(Qt::Key_Tab);
    EXPECT_EQ(nameOf(focused()), QStringLiteral("Алиса Смирнова, @alisa"));
    key(Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return selected().size() == 1; }))
        << (focused() ? focused()->objectName().toStdString() + " " + nameOf(focused()).toStdString() : "none")
        << " visible=" << archiveSheet()->property("visible").toBool() << " focusObject="
        << (QGuiApplication::focusObject() ? QGuiApplication::focusObject()->metaObject()->className() : "none")
        << " " << (QGuiApplication::focusObject() ? QGuiApplication::focusObject()->objectName().toStdString() : "");
    EXPECT_EQ(selected().front(), chatTitled(QStringLiteral("Алиса Смирнова")));

    QObject* body = window->findChild<QObject*>(QStringLiteral("body"));
    // The calls section is the call history (its module is not loaded here), the settings a placeholder.
    for (const auto& [section, placeholder] : {std::pair{2, "callHistory"}, std::pair{3, "settingsPlaceholder"}}) {
        body->setProperty("section", section);
        settle();
        EXPECT_NE(find(placeholder), nullptr) << placeholder;
    }
    // Ctrl+F's entry point puts the keyboard into the chat search.
    body->setProperty("section", 0);
    settle();
    QMetaObject::invokeMethod(body, "focusSearch");
    settle();
    ASSERT_NE(focused(), nullptr);
    EXPECT_EQ(nameOf(focused()), QStringLiteral("Поиск чатов…"));
}

TEST_F(ChatSectionsQml, TheConnectionBannerShowsWhenTheServiceIsGoneAndNothingIsCached)
{
    // Another installation of the same person, started while the service is down and with
    // nothing cached.
    LiveWorld::retire(*state);
    const QString userId = state->currentUserId();
    const Json profile = state->profile();
    state.reset();
    AppStateOptions options;
    options.apiBaseUrl = QUrl(QStringLiteral("https://127.0.0.1:9/api/v1"));
    state = std::make_unique<AppState>(std::move(options));
    StoreAccess::signIn(*state, userId, QStringLiteral("token"));
    StoreAccess::setProfile(*state, profile);
    finish(state->initializeMessenger());
    ASSERT_TRUE(state->lastError().has_value());
    ASSERT_TRUE(state->chats().empty());

    ASSERT_NE(showBody(), nullptr);
    QQuickItem* banner = find("connectionBanner");
    ASSERT_NE(banner, nullptr);
    EXPECT_TRUE(banner->isVisible());
    EXPECT_EQ(nameOf(banner), QStringLiteral("Сервер недоступен. Показаны сохранённые данные."));
    QQuickItem* retry = find("connectionRetry");
    EXPECT_EQ(nameOf(retry), QStringLiteral("Повторить"));
    EXPECT_EQ(roleOf(retry), QAccessible::Button);
    // Tab from the search passes the chips and reaches the retry button.
    for (int i = 0; i < 5; ++i)
        key(Qt::Key_Tab);
    EXPECT_EQ(focused(), retry);
    QQuickItem* empty = find("chatsEmpty");
    ASSERT_NE(empty, nullptr);
    EXPECT_TRUE(empty->isVisible());
    EXPECT_EQ(empty->property("title").toString(), QStringLiteral("Нет чатов"));
}

} // namespace
} // namespace tavelin
