// Renders message bubbles of every kind, their menu and dialogs, on both themes, wide and
// narrow, to PNG files for a person to look at:
//   live_messenger_bubble_screenshots OUTPUT_DIR
// A real AppState against the development service with its demo data: Alice and Boris write
// to each other (texts, a reply, a forward from the group, a picture, a file, reactions, an
// edit), one message failed and one still sending; the bot's chat shows its keyboard. Run it
// under Xvfb so that the blur behind the menus is drawn. Not a test.
#include "state/app_state.h"
#include "state/messaging_test_access.h"
#include "state/wait.h"
#include "support/devserver_fixture.h"
#include "ui/app/fonts.h"
#include "ui/app/media_image_provider.h"
#include "live_messenger/message_list_model.h"
#include "platform/memory_secure_store.h"

#include <QBuffer>
#include <QDir>
#include <QGuiApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

// Builds one conversation through two signed-in AppState objects, then draws it again for each
// theme and shot in a new QML window. main finds the direct, group and bot chats, sends the
// messages in order and reloads Alice's copy, because the windows show her state. Two further
// messages are put straight into her store without being sent. Each shot gets its own engine and
// list model, waits for the layout to settle, opens a menu or dialog on a chosen bubble if asked
// to, and saves the grabbed frame.
Q_IMPORT_QML_PLUGIN(Tavelin_UiPlugin)
Q_IMPORT_QML_PLUGIN(Tavelin_LiveMessengerPlugin)

using namespace tavelin;
using namespace tavelin::testsupport;

namespace {

// The scene used for each shot. The required properties have to be given when the window is
// created. main finds items by objectName, so a message with the id 42 is looked up as bubble_42,
// and renaming either side breaks the menu and dialog shots.
const char* screen = R"(
import QtQuick
import Tavelin.Ui
import Tavelin.LiveMessenger
Window {
  id: win
  required property bool darkTheme
  required property var appState
  required property var messages
  required property string chatId
  Component.onCompleted: Theme.dark = darkTheme
  visible: true
  color: Theme.dark ? "#09090b" : "#f5f5f7"
  ListView {
    id: list
    objectName: "list"
    anchors.fill: parent
    topMargin: 12
    bottomMargin: 12
    model: win.messages
    delegate: MessageBubble { objectName: "bubble_" + model.messageId; state: win.appState; chatId: win.chatId }
    Component.onCompleted: positionViewAtEnd()
  }
}
)";

QString q(const std::string& s) { return QString::fromStdString(s); }

// Replaces only the initialize step, so signing in sets up no encryption identity; the other
// members of MessageCrypto keep their defaults.
MessageCrypto withoutIdentity()
{
    MessageCrypto crypto;
    // co_return turns the empty lambda into a coroutine, so it can be awaited although it does
    // nothing.
    crypto.initialize = [](QString, RequestFunction) -> QCoro::Task<> { co_return; };
    return crypto;
}

// Opens an installation and signs it in by email code, waiting for each step through finish. The
// order matters: the crypto replacement goes in before initialize, a code has to be requested
// before latestCode can read it, and the chats are loaded last so that chatWith can search them at
// once. The caller owns the returned state.
std::unique_ptr<AppState> signIn(DevServer& server, const QString& folder, const std::string& email)
{
    AppStateOptions options;
    options.apiBaseUrl = QUrl(q(server.baseUrl()));
    options.extraCaFile = q(server.caFile());
    options.secureStore = std::make_unique<MemorySecureStore>();
    // One settings file per email keeps the two accounts' preferences apart in the shared folder.
    const QString path = folder + QStringLiteral("/") + q(email) + QStringLiteral(".ini");
    // The path is captured by value because the state keeps this function and may call it when the
    // local variable is gone.
    options.openPreferences = [path] { return std::make_unique<QSettings>(path, QSettings::IniFormat); };
    auto state = std::make_unique<AppState>(std::move(options));
    state->setMessageCrypto(withoutIdentity());
    finish(state->initialize());
    finish(state->request("POST", "/auth/email/request-code", Json{{"email", email}}));
    finish(state->verify(q(email), q(server.latestCode(email))));
    finish(state->loadChats());
    return state;
}

// A part of the title is enough, and the first match wins. Without a match qFatal ends the
// program, which is why no return follows it.
QString chatWith(AppState& state, const QString& title)
{
    for (const ChatPtr& chat : state.chats())
        if (chat->title.contains(title))
            return chat->id;
    qFatal("no chat titled %s", qPrintable(title));
}

// Reloads the chat first, so that the newest message is the service's and not that of an older
// local list. The result is null for an unknown or empty chat; callers that dereference it count
// on the demo data or on a message just sent.
MessagePtr last(AppState& state, const QString& chatId)
{
    finish(state.loadMessages(chatId));
    const MessageList* list = state.messagesOf(chatId);
    return list && !list->empty() ? list->back() : nullptr;
}

// Draws a gradient with a caption and returns it as JPEG bytes, so the upload needs no picture on
// disk. main states the same 1600 by 1000 in the attachment's details, so the two places have to
// change together.
QByteArray picture()
{
    QImage image(1600, 1000, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient g(0, 0, 1600, 1000);
    g.setColorAt(0, QColor("#0f766e"));
    g.setColorAt(1, QColor("#f59e0b"));
    p.fillRect(image.rect(), g);
    p.setPen(Qt::white);
    QFont font;
    font.setPixelSize(140);
    p.setFont(font);
    p.drawText(image.rect(), Qt::AlignCenter, QStringLiteral("Закат"));
    // Painting has to be finished before the image is read for saving.
    p.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 85);
    return bytes;
}

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    registerFonts();
    const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath();
    QDir().mkpath(dir);
    // Declared before the server and the states so that it is removed after them: the preference
    // files and the media folder lie inside it.
    QTemporaryDir scratch;

    // Declared before both states so that it outlives them; they talk to it until they are
    // destroyed.
    DevServer server({"--demo"});
    std::unique_ptr<AppState> alice = signIn(server, scratch.path(), "alice@demo.tavelin.test");
    std::unique_ptr<AppState> boris = signIn(server, scratch.path(), "boris@demo.tavelin.test");
    const QString direct = chatWith(*alice, QStringLiteral("Борис"));
    const QString group = chatWith(*alice, QStringLiteral("Команда"));
    const std::vector<PublicUser> bots = finish(alice->searchUsers(QStringLiteral("tavelin_bot")));
    if (bots.empty())
        qFatal("the demo bot is missing");
    // The search gives a user and not a chat, so the chat's id comes from creating the direct
    // chat.
    const QString botChat = finish(alice->createDirectChat(bots.front().id)).id;

    // The conversation.
    finish(alice->sendText(direct, QStringLiteral("Привет! Ты видел новый макет бабблов?")));
    // Used twice: Boris replies to its id, and the failed message below starts as a copy of it.
    const MessagePtr question = last(*alice, direct);
    finish(boris->loadMessages(direct));
    finish(boris->sendText(direct, QStringLiteral("Да, выглядит отлично. Особенно уголки 🙂"), question->id));
    const MessagePtr answer = last(*boris, direct);
    // forwardMessage takes the message itself, so the group's last one is loaded first.
    const MessagePtr groupMessage = last(*alice, group);
    finish(alice->forwardMessage(*groupMessage, {direct}));
    const MessageAttachment photo =
        finish(boris->uploadChatAttachment(direct, picture(), QStringLiteral("image/jpeg"), QStringLiteral("sunset.jpg"),
                                           AttachmentDetails{std::nullopt, 1600, 1000}));
    finish(boris->sendAttachment(direct, photo, QStringLiteral("image")));
    // The content is the letter r 48000 times; only the name and the type make it a PDF.
    const MessageAttachment report = finish(boris->uploadChatAttachment(
        direct, QByteArray(48000, 'r'), QStringLiteral("application/pdf"), QStringLiteral("Отчёт за второй квартал 2026 года.pdf")));
    finish(boris->sendAttachment(direct, report, QStringLiteral("file")));
    finish(alice->sendText(direct, QStringLiteral("Отправлю правки вечером, сейчас на встрече. Если что — пиши сюда, "
                                                   "я проверю сообщения между созвонами.")));
    // Taken before the edit, so its text is the old one. Its id still finds the bubble later, when
    // the menu and dialog shots need one of Alice's own messages.
    const MessagePtr longOne = last(*alice, direct);
    finish(alice->editMessage(*longOne, longOne->text + QStringLiteral(" Спасибо!")));
    finish(alice->loadMessages(direct));
    // Nothing has been sent since the edit, so the last message is still the long one, and the
    // fire reaction lands on it.
    finish(alice->toggleReaction(*last(*alice, direct), QStringLiteral("🔥")));
    // The answer was loaded through Boris's state. The reaction is Alice's, so her own copy of
    // that message is looked up by id in her list.
    MessagePtr theirs;
    for (const MessagePtr& m : *alice->messagesOf(direct))
        if (m->id == answer->id)
            theirs = m;
    finish(alice->toggleReaction(*theirs, QStringLiteral("👍")));
    finish(boris->loadMessages(direct));
    // Boris reads up to the newest message before Alice loads the chat again, so that her copies
    // can carry the read marks.
    finish(boris->markRead(direct, last(*boris, direct)->id));
    finish(alice->loadMessages(direct));
    // One that failed and one on its way, as the store keeps them.
    ChatMessage failed = *question;
    // The copy keeps the question's chat and sender. It gets ids of its own so that it is not
    // taken for the question, and loses the reply and read marks that a message which never left
    // cannot have.
    failed.id = QStringLiteral("local:failed");
    failed.clientId = QStringLiteral("failed");
    failed.text = QStringLiteral("Это сообщение не ушло — нажмите, чтобы повторить");
    failed.delivery = DeliveryState::failed;
    failed.replyToId.reset();
    failed.readBy.clear();
    // Without this the copy would carry the question's time, the earliest of the messages sent
    // here.
    failed.createdAt = currentInstant();
    MessagingTestAccess::upsert(*alice, failed);
    // Starts from the failed one, so the cleared fields and the time carry over; only the ids, the
    // text and the delivery state differ.
    ChatMessage sending = failed;
    sending.id = QStringLiteral("local:sending");
    sending.clientId = QStringLiteral("sending");
    sending.text = QStringLiteral("А это ещё отправляется");
    sending.delivery = DeliveryState::sending;
    MessagingTestAccess::upsert(*alice, sending);
    // The bot answers with its keyboard.
    finish(alice->sendText(botChat, QStringLiteral("Привет, бот!")));
    // Asks up to 50 times with pauses of 100 ms, so about five seconds plus the loading itself. If
    // no keyboard has come by then, the run goes on with whatever message is last.
    for (int i = 0; i < 50; ++i) {
        const MessagePtr m = last(*alice, botChat);
        if (m && !m->inlineKeyboard.empty())
            break;
        QTest::qWait(100);
    }
    finish(alice->toggleReaction(*last(*alice, botChat), QStringLiteral("❤️")));
    finish(alice->loadMessages(botChat));

    struct Shot {
        QString name;
        QString chat;
        QSize size;
        QString action; // "", "menu-mine", "menu-theirs", "delete", "edit", "forward"
    };
    const QSize wide(900, 820), narrow(390, 780);
    // Each row is drawn once per theme, so the 12 rows give 24 files; chat-wide becomes
    // bubbles-chat-wide-dark.png and bubbles-chat-wide-light.png.
    const QList<Shot> shots = {
        {"chat-wide", direct, wide, ""},         {"bot-wide", botChat, wide, ""},
        {"menu-mine-wide", direct, wide, "menu-mine"}, {"menu-theirs-wide", direct, wide, "menu-theirs"},
        {"delete-wide", direct, wide, "delete"}, {"edit-wide", direct, wide, "edit"},
        {"forward-wide", direct, wide, "forward"}, {"chat-narrow", direct, narrow, ""},
        {"bot-narrow", botChat, narrow, ""},     {"menu-mine-narrow", direct, narrow, "menu-mine"},
        {"delete-narrow", direct, narrow, "delete"}, {"edit-narrow", direct, narrow, "edit"},
    };
    for (const bool dark : {true, false}) {
        for (const Shot& shot : shots) {
            // A new engine per shot has its own Theme singleton, and no open menu or dialog is
            // left over from the shot before.
            QQmlEngine engine;
            engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
            // The engine takes ownership of the provider, so it is created with a plain new and
            // not deleted here.
            engine.addImageProvider(QLatin1String(MediaImageProvider::kId),
                                    new MediaImageProvider(*alice, scratch.filePath(QStringLiteral("media"))));
            // Declared before the window so that it is destroyed after it, as the list in the
            // window reads from it.
            MessageListModel model(*alice, shot.chat);
            QQmlComponent component(&engine);
            // The QML text comes from screen; the URL only serves as the base for relative names
            // and shows up in error messages.
            component.setData(screen, QUrl(QStringLiteral("qrc:/screens/Bubbles.qml")));
            std::unique_ptr<QQuickWindow> window(qobject_cast<QQuickWindow*>(component.createWithInitialProperties(
                {{QStringLiteral("darkTheme"), dark},
                 {QStringLiteral("appState"), QVariant::fromValue<QObject*>(alice.get())},
                 {QStringLiteral("messages"), QVariant::fromValue<QObject*>(&model)},
                 {QStringLiteral("chatId"), shot.chat}})));
            if (!window)
                qFatal("%s", qPrintable(component.errorString()));
            window->resize(shot.size);
            (void)QTest::qWaitForWindowExposed(window.get());
            QTest::qWait(600);
            // Delegates may change their height after the list was first placed at its end, so it
            // is moved there again and given the same time to settle.
            QMetaObject::invokeMethod(window->findChild<QQuickItem*>(QStringLiteral("list")), "positionViewAtEnd");
            QTest::qWait(600);
            // findChild follows QObject parents only. A delegate can hang in the visual tree
            // without being found this way, and then the search below takes over.
            auto bubble = [&](const QString& id) {
                return window->findChild<QQuickItem*>(QStringLiteral("bubble_") + id);
            };
            // Stays null for a plain shot. Only menu-theirs needs a bubble of the other side; the
            // other actions go to Alice's long message, her own.
            QQuickItem* target = nullptr;
            if (shot.action == QLatin1String("menu-theirs"))
                target = bubble(answer->id);
            else if (!shot.action.isEmpty())
                target = bubble(longOne->id);
            if (!shot.action.isEmpty() && !target) {
                // Delegates are found through the visual tree too.
                std::function<QQuickItem*(QQuickItem*, const QString&)> findIn = [&](QQuickItem* item, const QString& name) -> QQuickItem* {
                    // Checks the item before its children and goes depth first, so the first match
                    // ends the search.
                    if (item->objectName() == name)
                        return item;
                    for (QQuickItem* child : item->childItems())
                        if (QQuickItem* found = findIn(child, name))
                            return found;
                    return nullptr;
                };
                target = findIn(window->contentItem(),
                                QStringLiteral("bubble_") + (shot.action == QLatin1String("menu-theirs") ? answer->id : longOne->id));
            }
            if (target) {
                target->forceActiveFocus();
                // The menu is told whether the message is the user's own: true for menu-mine,
                // false for menu-theirs. For a dialog the action's name, such as delete, is passed
                // on as it is.
                if (shot.action.startsWith(QLatin1String("menu")))
                    QMetaObject::invokeMethod(target, "openMenu", Q_ARG(QVariant, shot.action == QLatin1String("menu-mine")));
                else
                    QMetaObject::invokeMethod(target, "act", Q_ARG(QVariant, shot.action));
                QTest::qWait(1200);
            }
            const QString file = dir + QStringLiteral("/bubbles-") + shot.name + (dark ? QStringLiteral("-dark") : QStringLiteral("-light")) + QStringLiteral(".png");
            // The screen shows the frame opaque: so does the file.
            window->grabWindow().convertToFormat(QImage::Format_RGB32).save(file);
        }
    }
    // Keeps the event loop running until each state is idle, for at most 200 pauses of 20 ms or
    // four seconds each, so that requests under way can end before the states are destroyed.
    for (AppState* state : {alice.get(), boris.get()})
        for (int i = 0; i < 200 && !state->isIdle(); ++i)
            QTest::qWait(20);
    return 0;
}
