// The message bubble in an offscreen window, as the conversation lists it: a ListView over a
// MessageListModel of a real AppState whose store is filled directly (nothing here talks to
// a service): the swipe to reply, the menu from the keyboard and the pointer, the dialogs,
// a deleted and a failed message, the copy and the accessible names.
#include "live_messenger/bubble_samples.h"
#include "live_messenger/message_list_model.h"
#include "state/store_test_access.h"
#include "ui/qml_fixture.h"

#include <QAccessible>
#include <QClipboard>
#include <QGuiApplication>
#include <QPointingDevice>
#include <QSignalSpy>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(Tavelin_LiveMessengerPlugin)

namespace tavelin {
namespace {

using namespace bubblesamples;

const QString kChat = QStringLiteral("c1");

class MessageBubbleTest : public testing::QmlFixture {
protected:
    MessageBubbleTest()
    {
        extraImports = "import Tavelin.LiveMessenger\n";
        state = std::make_unique<AppState>(AppStateOptions{});
        StoreTestAccess::signIn(*state, kMe, QStringLiteral("token"));
    }
    ~MessageBubbleTest() override
    {
        window.reset();
        settle();
    }

    void put(ChatMessage message) { StoreTestAccess::upsert(*state, std::move(message)); }

    QQuickWindow* showList(int width = 600, int height = 700)
    {
        model = std::make_unique<MessageListModel>(*state, kChat);
        return show(R"(
  id: win
  property var appState
  property var messages
  property var replies: []
  property var chosen: []
  ListView {
    objectName: "list"
    anchors.fill: parent
    model: win.messages
    delegate: MessageBubble {
      objectName: "bubble_" + model.messageId
      state: win.appState
      chatId: "c1"
      onReplyRequested: (id) => win.replies = win.replies.concat([id])
      onActionChosen: (key) => win.chosen = win.chosen.concat([key])
    }
  }
)",
                    width, height,
                    {{QStringLiteral("appState"), QVariant::fromValue<QObject*>(state.get())},
                     {QStringLiteral("messages"), QVariant::fromValue<QObject*>(model.get())}});
    }

    QQuickItem* bubble(const QString& id) const
    {
        const QByteArray name = "bubble_" + id.toUtf8();
        return find(name.constData());
    }
    QQuickItem* body(const QString& id) const
    {
        QQuickItem* b = bubble(id);
        return b ? findIn(b, QStringLiteral("bubbleBody")) : nullptr;
    }
    QStringList replies() const { return window->property("replies").toStringList(); }
    QStringList chosen() const { return window->property("chosen").toStringList(); }

    // The popups live in the window's overlay.
    QQuickItem* overlayItem(const char* name) const { return findIn(window->contentItem(), QString::fromLatin1(name)); }
    QQuickItem* menuRow(const char* key) const
    {
        return overlayItem(QByteArray("menuAction_").append(key).constData());
    }
    bool waitMenuRow(const char* key) { return QTest::qWaitFor([&] { return menuRow(key) && menuRow(key)->isVisible(); }); }

    void key(Qt::Key k, Qt::KeyboardModifiers mods = Qt::NoModifier) { QTest::keyClick(window.get(), k, mods); }

    // A touch drag to the left across `share` of the bubble's width, then the lift.
    void swipe(const QString& id, double share)
    {
        QQuickItem* b = body(id);
        ASSERT_NE(b, nullptr);
        const double distance = b->width() * share;
        const QPoint start = b->mapToScene(QPointF(b->width() * 0.8, b->height() / 2)).toPoint();
        QTest::touchEvent(window.get(), touch).press(0, start);
        const int steps = 12;
        for (int i = 1; i <= steps; ++i) {
            QTest::touchEvent(window.get(), touch).move(0, start - QPoint(int(distance * i / steps), 0));
            QTest::qWait(5);
        }
        lastOffset = bubble(id)->property("swipeOffset").toDouble();
        QTest::touchEvent(window.get(), touch).release(0, start - QPoint(int(distance), 0));
    }

    std::unique_ptr<AppState> state;
    std::unique_ptr<MessageListModel> model;
    QPointingDevice* touch = QTest::createTouchDevice();
    double lastOffset = 0;
};

TEST_F(MessageBubbleTest, SwipePastTwentyEightPercentRepliesAndSpringsBack)
{
    put(sample(kChat, QStringLiteral("m1"), kPeer, QStringLiteral("Свайпни меня влево, чтобы ответить на это сообщение"), 1));
    ASSERT_TRUE(showList());
    ASSERT_NE(body(QStringLiteral("m1")), nullptr);
    const double width = body(QStringLiteral("m1"))->width();

    swipe(QStringLiteral("m1"), 0.27);
    // The bubble followed the finger the whole way, short of the threshold.
    EXPECT_NEAR(-lastOffset, width * 0.27, 2.0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return bubble(QStringLiteral("m1"))->property("swipeOffset").toDouble() == 0.0; }));
    EXPECT_TRUE(replies().isEmpty());

    swipe(QStringLiteral("m1"), 0.29);
    EXPECT_NEAR(-lastOffset, width * 0.29, 2.0);
    EXPECT_EQ(replies(), QStringList{QStringLiteral("m1")});
    // Springs back; the message stays.
    EXPECT_TRUE(QTest::qWaitFor([&] { return bubble(QStringLiteral("m1"))->property("swipeOffset").toDouble() == 0.0; }));
    EXPECT_EQ(model->rowCount(), 1);
    EXPECT_TRUE(bubble(QStringLiteral("m1"))->isVisible());
}

TEST_F(MessageBubbleTest, MenuKeyOpensTheMenuAndKeysPickActions)
{
    put(sample(kChat, QStringLiteral("m1"), kMe, QStringLiteral("Моё сообщение"), 1));
    ASSERT_TRUE(showList());
    QQuickItem* b = bubble(QStringLiteral("m1"));
    ASSERT_NE(b, nullptr);
    b->forceActiveFocus();
    ASSERT_TRUE(b->hasActiveFocus());

    struct Case {
        Qt::Key open;
        Qt::KeyboardModifiers mods;
        int downs;
        const char* expected;
    };
    // Rows of one's own text message: reply, forward, pin, copy, edit, delete.
    const Case cases[] = {
        {Qt::Key_Menu, Qt::NoModifier, 0, "reply"},
        {Qt::Key_F10, Qt::ShiftModifier, 2, "pin"},
        {Qt::Key_Return, Qt::NoModifier, 4, "edit"},
        {Qt::Key_Menu, Qt::NoModifier, 5, "delete"},
    };
    QStringList expected;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        key(c.open, c.mods);
        ASSERT_TRUE(waitMenuRow("reply"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return menuRow("reply")->hasActiveFocus(); }));
        for (int i = 0; i < c.downs; ++i)
            key(Qt::Key_Down);
        key(Qt::Key_Return);
        expected << QString::fromLatin1(c.expected);
        EXPECT_EQ(chosen(), expected);
        // Edit and delete open their dialog; Escape closes it without an answer.
        if (QByteArray(c.expected) == "edit") {
            ASSERT_TRUE(QTest::qWaitFor([&] { return overlayItem("editField") && overlayItem("editField")->hasActiveFocus(); }));
            EXPECT_EQ(overlayItem("editField")->property("text").toString(), QStringLiteral("Моё сообщение"));
            key(Qt::Key_Escape);
        }
        if (QByteArray(c.expected) == "delete") {
            ASSERT_TRUE(QTest::qWaitFor([&] { return overlayItem("deleteForEveryone") != nullptr; }));
            EXPECT_TRUE(overlayItem("deleteForEveryone")->isVisible());
            key(Qt::Key_Escape);
        }
        // The keyboard comes back to the bubble.
        EXPECT_TRUE(QTest::qWaitFor([&] { return b->hasActiveFocus(); }));
    }
    // Reply went to the conversation.
    EXPECT_EQ(replies(), QStringList{QStringLiteral("m1")});

    // Escape closes the menu with no choice.
    key(Qt::Key_Menu);
    ASSERT_TRUE(waitMenuRow("reply"));
    key(Qt::Key_Escape);
    EXPECT_TRUE(QTest::qWaitFor([&] { return b->hasActiveFocus(); }));
    EXPECT_EQ(chosen(), expected);
}

TEST_F(MessageBubbleTest, MenuRowsFollowTheMessageAndAreNamed)
{
    ChatMessage theirs = sample(kChat, QStringLiteral("t1"), kPeer, QStringLiteral("Чужое"), 1);
    ChatMessage picture = sample(kChat, QStringLiteral("p1"), kMe, QString(), 2);
    picture.type = QStringLiteral("image");
    picture.attachment = file(QStringLiteral("https://127.0.0.1:1/x.jpg"), QStringLiteral("x.jpg"), QStringLiteral("image/jpeg"), 10);
    ChatMessage pinned = sample(kChat, QStringLiteral("n1"), kMe, QStringLiteral("Закреплённое"), 3);
    pinned.pinnedAt = pinned.createdAt;
    put(theirs);
    put(picture);
    put(pinned);
    ASSERT_TRUE(showList());

    struct Case {
        const char* id;
        QStringList labels;
    };
    const Case cases[] = {
        {"t1", {"Ответить", "Переслать", "Закрепить", "Копировать", "Удалить"}},
        {"p1", {"Ответить", "Переслать", "Закрепить", "Копировать", "Удалить"}},
        {"n1", {"Ответить", "Переслать", "Открепить", "Копировать", "Изменить", "Удалить"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        QQuickItem* b = body(QString::fromLatin1(c.id));
        ASSERT_NE(b, nullptr);
        // A right click opens the menu.
        QTest::mouseClick(window.get(), Qt::RightButton, Qt::NoModifier,
                          b->mapToScene(QPointF(b->width() / 2, b->height() / 2)).toPoint());
        ASSERT_TRUE(waitMenuRow("reply"));
        QStringList labels;
        for (const char* keyName : {"reply", "forward", "pin", "copy", "edit", "delete"}) {
            QQuickItem* row = menuRow(keyName);
            if (!row || !row->isVisible())
                continue;
            QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(row);
            ASSERT_NE(iface, nullptr);
            EXPECT_EQ(iface->role(), QAccessible::MenuItem);
            labels << iface->text(QAccessible::Name);
        }
        EXPECT_EQ(labels, c.labels);
        for (int i = 0; i < 6; ++i) {
            QQuickItem* r = overlayItem(QByteArray("reaction").append(QByteArray::number(i)).constData());
            ASSERT_NE(r, nullptr);
            EXPECT_TRUE(QAccessible::queryAccessibleInterface(r)->text(QAccessible::Name).startsWith("Реакция "));
        }
        key(Qt::Key_Escape);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !menuRow("reply"); }));
    }

    // A quick reaction picked by the pointer comes back as its key.
    QQuickItem* b = body(QStringLiteral("t1"));
    QTest::mouseClick(window.get(), Qt::RightButton, Qt::NoModifier, b->mapToScene(QPointF(10, 10)).toPoint());
    ASSERT_TRUE(waitMenuRow("reply"));
    clickItem(overlayItem("reaction1"));
    EXPECT_EQ(chosen(), QStringList{QStringLiteral("reaction:❤️")});

    // Someone else's message: the delete dialog offers only "Удалить у меня".
    QTest::mouseClick(window.get(), Qt::RightButton, Qt::NoModifier, b->mapToScene(QPointF(10, 10)).toPoint());
    ASSERT_TRUE(waitMenuRow("delete"));
    clickItem(menuRow("delete"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return overlayItem("deleteForMe") && overlayItem("deleteForMe")->isVisible(); }));
    EXPECT_FALSE(overlayItem("deleteForEveryone")->isVisible());
}

TEST_F(MessageBubbleTest, DeletedMessageTakesNoSpaceAndFailedOneRetriesInsteadOfAMenu)
{
    ChatMessage gone = sample(kChat, QStringLiteral("d1"), kPeer, QStringLiteral("удалено"), 1);
    gone.deletedAt = gone.createdAt;
    ChatMessage failed = sample(kChat, QStringLiteral("local:f1"), kMe, QStringLiteral("не ушло"), 2);
    failed.delivery = DeliveryState::failed;
    put(gone);
    put(failed);
    ASSERT_TRUE(showList());

    QQuickItem* deleted = bubble(QStringLiteral("d1"));
    ASSERT_NE(deleted, nullptr);
    EXPECT_EQ(deleted->height(), 0.0);
    EXPECT_FALSE(deleted->isVisible());

    QQuickItem* failedBody = body(QStringLiteral("local:f1"));
    ASSERT_NE(failedBody, nullptr);
    QQuickItem* icon = findIn(failedBody, QStringLiteral("deliveryIcon"));
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(icon->property("name").toString(), QStringLiteral("error"));
    EXPECT_EQ(QAccessible::queryAccessibleInterface(icon)->text(QAccessible::Name), QStringLiteral("Повторить отправку"));

    // A right click retries (the store sees the message go back to sending) and opens no menu.
    QSignalSpy changes(state.get(), &AppState::messagesChanged);
    QTest::mouseClick(window.get(), Qt::RightButton, Qt::NoModifier,
                      failedBody->mapToScene(QPointF(failedBody->width() / 2, 10)).toPoint());
    EXPECT_TRUE(QTest::qWaitFor([&] { return changes.size() > 0; }));
    QTest::qWait(100);
    EXPECT_EQ(menuRow("reply"), nullptr);
    EXPECT_TRUE(chosen().isEmpty());
}

TEST_F(MessageBubbleTest, BubblesAreNamedForScreenReadersAndCtrlCCopies)
{
    ChatMessage mine = sample(kChat, QStringLiteral("m1"), kMe, QStringLiteral("Привет!"), 1);
    mine.readBy = {kPeer};
    ChatMessage reply = sample(kChat, QStringLiteral("m2"), kPeer, QStringLiteral("И тебе привет"), 2);
    reply.replyToId = QStringLiteral("m1");
    reply.editedAt = reply.createdAt;
    ChatMessage forwarded = sample(kChat, QStringLiteral("m3"), kPeer, QStringLiteral("Пересланное"), 3);
    forwarded.forwardedFromId = QStringLiteral("elsewhere");
    ChatMessage bot = sample(kChat, QStringLiteral("m4"), kBot, QStringLiteral("Выберите действие:"), 4);
    bot.inlineKeyboard = botKeyboard();
    bot.reactions = someReactions();
    put(mine);
    put(reply);
    put(forwarded);
    put(bot);
    ASSERT_TRUE(showList());

    auto name = [&](const char* id) {
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(bubble(QString::fromLatin1(id)));
        return iface ? iface->text(QAccessible::Name) : QString();
    };
    EXPECT_EQ(name("m1"), QStringLiteral("Вы, Привет!, 09:06, прочитано"));
    EXPECT_EQ(name("m2"), QStringLiteral("Борис Петров, ответ Я, И тебе привет, изменено, 09:07"));
    EXPECT_EQ(name("m3"), QStringLiteral("Борис Петров, переслано, Пересланное, 09:08"));

    // The marks are drawn: the reply shows who wrote the answered message and its text.
    QQuickItem* replyMark = findIn(bubble(QStringLiteral("m2")), QStringLiteral("replyMark"));
    ASSERT_NE(replyMark, nullptr);
    EXPECT_TRUE(replyMark->isVisible());
    EXPECT_TRUE(findIn(bubble(QStringLiteral("m3")), QStringLiteral("forwardMark"))->isVisible());
    EXPECT_FALSE(findIn(bubble(QStringLiteral("m1")), QStringLiteral("forwardMark"))->isVisible());

    // The bot's buttons: a row of two equally wide ones, then one across the row; named.
    QQuickItem* b00 = findIn(bubble(QStringLiteral("m4")), QStringLiteral("botButton_0_0"));
    QQuickItem* b01 = findIn(bubble(QStringLiteral("m4")), QStringLiteral("botButton_0_1"));
    QQuickItem* b10 = findIn(bubble(QStringLiteral("m4")), QStringLiteral("botButton_1_0"));
    ASSERT_TRUE(b00 && b01 && b10);
    EXPECT_DOUBLE_EQ(b00->width(), b01->width());
    EXPECT_NEAR(b10->width(), b00->width() * 2 + 6, 0.5);
    EXPECT_GE(b00->height(), 38.0);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(b10)->text(QAccessible::Name), QStringLiteral("🌐 Открыть сайт"));
    EXPECT_EQ(QAccessible::queryAccessibleInterface(b10)->role(), QAccessible::Link);
    QQuickItem* chip = findIn(bubble(QStringLiteral("m4")), QStringLiteral("reactionChip0"));
    ASSERT_NE(chip, nullptr);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(chip)->text(QAccessible::Name), QStringLiteral("Реакция 👍, 2, ваша"));

    // The bubble's width stays within 72 % of the list.
    for (const char* id : {"m1", "m2", "m3", "m4"})
        EXPECT_LE(body(QString::fromLatin1(id))->width(), 600 * 0.72 + 0.5) << id;
    // One's own bubble sits at the right edge, the others' at the left.
    EXPECT_GT(body(QStringLiteral("m1"))->x(), 300.0);
    EXPECT_LT(body(QStringLiteral("m2"))->x(), 20.0);

    // A focused bubble's buttons are Tab stops; the bubbles themselves and the buttons of a
    // bubble without the keyboard are not (Tab must not walk through a whole chat).
    bubble(QStringLiteral("m4"))->forceActiveFocus();
    key(Qt::Key_Tab);
    EXPECT_TRUE(b00->hasActiveFocus());
    key(Qt::Key_Tab);
    EXPECT_TRUE(b01->hasActiveFocus());
    key(Qt::Key_Backtab);
    EXPECT_TRUE(b00->hasActiveFocus());
    EXPECT_FALSE(bubble(QStringLiteral("m1"))->property("activeFocusOnTab").toBool());
    bubble(QStringLiteral("m1"))->forceActiveFocus();
    EXPECT_FALSE(b00->property("activeFocusOnTab").toBool());

    QGuiApplication::clipboard()->clear();
    bubble(QStringLiteral("m2"))->forceActiveFocus();
    key(Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("И тебе привет"));
}

// The conversation reports a transparent wallpaper colour when the user chose none; one's own
// bubble must still be drawn in one even colour, without a lighter or darker patch where its
// sharp bottom-right corner is built.
TEST_F(MessageBubbleTest, OwnBubbleIsOneColourUpToItsSharpCorner)
{
    put(sample(kChat, QStringLiteral("m1"), kMe, QStringLiteral("Угол моего пузыря\nвторая строка\nи третья"), 1));
    model = std::make_unique<MessageListModel>(*state, kChat);
    ASSERT_TRUE(show(R"(
  id: win
  color: "#f5f5f7"
  property var appState
  property var messages
  QtObject { id: conv; property color wallpaperColor: "transparent" }
  ListView {
    anchors.fill: parent
    model: win.messages
    delegate: MessageBubble { objectName: "bubble_" + model.messageId; state: win.appState; chatId: "c1"; conversation: conv }
  }
)",
                     600, 400,
                     {{QStringLiteral("appState"), QVariant::fromValue<QObject*>(state.get())},
                      {QStringLiteral("messages"), QVariant::fromValue<QObject*>(model.get())}}));
    QQuickItem* b = body(QStringLiteral("m1"));
    ASSERT_NE(b, nullptr);
    settle();
    const QImage shot = window->grabWindow();
    ASSERT_FALSE(shot.isNull());
    const qreal dpr = shot.devicePixelRatio();
    auto at = [&](qreal x, qreal y) {
        const QPointF p = b->mapToScene(QPointF(x, y)) * dpr;
        return shot.pixelColor(p.toPoint());
    };
    // The middle of the left edge (under the big rounded shape only) against points in the
    // corner's patches and in its small rounding.
    const QColor plain = at(6, b->height() / 2);
    for (const QPointF& p : {QPointF(b->width() - 8, b->height() - 8), QPointF(b->width() - 3, b->height() - 10),
                             QPointF(b->width() - 10, b->height() - 2), QPointF(b->width() - 3, b->height() - 3)}) {
        const QColor c = at(p.x(), p.y());
        EXPECT_LE(std::abs(c.red() - plain.red()) + std::abs(c.green() - plain.green()) + std::abs(c.blue() - plain.blue()), 6)
            << p.x() << "," << p.y() << ": " << c.name().toStdString() << " against " << plain.name().toStdString();
    }
}

} // namespace
} // namespace tavelin
