// Screenshots of the conversation for people to look at (not a test): the demo development
// service, signed in as its first demo user, a direct chat, the group and the bot chat, with
// the reply bar, a long draft and the typing dots, on both themes, wide and narrow.
//     conversation_screenshots OUTPUT_DIR
// Run it under Xvfb (see the README) so the blur and the fonts draw as on a desktop.
#include "live_messenger/conversation_view_model.h"
#include "live_messenger/message_list_model.h"
#include "state/store_live_support.h"
#include "ui/app/fonts.h"
#include "ui/app/media_image_provider.h"

#include <QDir>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <cstdio>

// Renders the conversation screen in a fixed set of states and saves each one as a PNG. main()
// starts a demo service, signs in two of its users, adds messages, and then works through a table
// of Shot entries. Each entry gets a new window, which is loaded, brought into its state and
// grabbed. The QML engine, the theme object and both users' states are shared by all shots, so
// each shot sets the theme anew and clears its draft and typing mark before the next. The two
// imports pull in the statically linked QML plugins that the window's source needs.
Q_IMPORT_QML_PLUGIN(Tavelin_UiPlugin)
Q_IMPORT_QML_PLUGIN(Tavelin_LiveMessengerPlugin)

using namespace tavelin;
using namespace tavelin::testsupport;

namespace {

QString chatByTitle(const AppState& state, const QString& title)
{
    for (const ChatPtr& chat : state.chats()) {
        if (chat->title == title)
            return chat->id;
    }
    // An empty id means that no loaded chat has this title; main() checks for it before going on.
    // Where titles repeat, the first chat wins.
    return {};
}

// The table in main() fills these by position, so a new field belongs at the end with a default,
// or the existing entries shift.
struct Shot {
    QString name;
    QString chatId;
    bool dark;
    bool narrow;
    bool reply = false;
    QString draft;
    bool typing = false;
    const char* popup = nullptr; // objectName of a menu or dialog to open
};

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    registerFonts();
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("/tmp/conversation-shots");
    QDir().mkpath(out);

    LiveWorld world({"--demo", "--admin", "alice@demo.tavelin.test"});
    auto alice = world.device(QStringLiteral("alice"), QStringLiteral("alice@demo.tavelin.test"));
    auto boris = world.device(QStringLiteral("boris"), QStringLiteral("boris@demo.tavelin.test"));

    const QString group = chatByTitle(*alice, QStringLiteral("Команда Tavelin"));
    const QString direct = chatByTitle(*alice, QStringLiteral("Борис Петров"));
    const std::vector<PublicUser> bots = finish(alice->searchUsers(QStringLiteral("tavelin_bot")));
    if (group.isEmpty() || direct.isEmpty() || bots.empty()) {
        std::fprintf(stderr, "the demo data is not as expected\n");
        return 1;
    }
    const QString bot = createDirectChat(*alice, bots.front().id);
    // A longer conversation: Boris writes, Alice answers, the bot answers with its keyboard.
    const QStringList lines = {
        QStringLiteral("Я собрал новую версию, проверь, пожалуйста, как выглядят пузыри в тёмной теме."),
        QStringLiteral("И ещё: в узком окне кнопки шапки не должны наезжать на имя."),
        QStringLiteral("Ок 👍"),
    };
    // Each send ends before the next starts, which keeps the lines in this order in the chat.
    for (const QString& line : lines)
        finish(boris->sendText(direct, line));
    finish(alice->sendText(direct, QStringLiteral("Посмотрю сегодня вечером и напишу, что нашла.")));
    finish(alice->sendText(bot, QStringLiteral("Привет, бот!")));
    // Two messages are alice's greeting and the bot's answer. The result isn't checked: with no
    // answer after 5 seconds the pictures are still taken, just without it.
    waitUntil([&] { return alice->messagesOf(bot) && alice->messagesOf(bot)->size() >= 2; }, 5000);
    finish(alice->loadChats());

    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    // The engine takes ownership of the provider, which is built on alice's state. The engine is
    // declared after alice and so is destroyed before her.
    engine.addImageProvider(QString::fromLatin1(MediaImageProvider::kId), new MediaImageProvider(*alice));
    // The design system's types register when a component first imports it.
    {
        QQmlComponent probe(&engine);
        probe.setData("import QtQuick\nimport Tavelin.Ui\nItem {}\n", QUrl(QStringLiteral("qrc:/shots/Probe.qml")));
        // Creating the item is enough. It goes at the end of the block, while the registration
        // that the Theme lookup below depends on stays.
        std::unique_ptr<QObject> item(probe.create());
    }
    QObject* theme = engine.singletonInstance<QObject*>(qmlTypeId("Tavelin.Ui", 1, 0, "Theme"));
    if (!theme)
        return 1;

    // Five line breaks make six lines even before wrapping, one more than the five the field is
    // said to grow to, so the picture shows it scrolling.
    const QString longDraft = QStringLiteral(
        "Черновик, который не помещается в одну строку: проверяю, что поле растёт до пяти строк,\n"
        "переносит слова,\nне закрывает список сообщений\nи прокручивается дальше пятой строки,\n"
        "когда текста становится слишком много.\nШестая строка.");
    // After the chat come dark, narrow, reply, draft, typing and popup. Entries that stop early
    // take the defaults, so "bot-dark-wide" has no reply, draft, typing or popup.
    const std::vector<Shot> shots = {
        {QStringLiteral("direct-dark-wide"), direct, true, false, true, QString(), true},
        {QStringLiteral("direct-light-wide"), direct, false, false, true, QString(), true},
        {QStringLiteral("direct-dark-narrow"), direct, true, true, false, longDraft},
        {QStringLiteral("direct-light-narrow"), direct, false, true, false, longDraft},
        {QStringLiteral("group-dark-wide"), group, true, false},
        {QStringLiteral("group-light-narrow"), group, false, true, true},
        {QStringLiteral("bot-dark-wide"), bot, true, false},
        {QStringLiteral("bot-light-narrow"), bot, false, true},
        {QStringLiteral("ban-dialog-dark-narrow"), direct, true, true, false, QString(), false, "banDialog"},
        {QStringLiteral("ban-dialog-light-wide"), direct, false, false, false, QString(), false, "banDialog"},
        {QStringLiteral("call-menu-dark-wide"), direct, true, false, false, QString(), false, "callMenu"},
        {QStringLiteral("call-menu-light-narrow"), direct, false, true, false, QString(), false, "callMenu"},
    };
    for (const Shot& shot : shots) {
        // Set before the window is created, so its first frame is already drawn in the right
        // theme.
        theme->setProperty("dark", shot.dark);
        const QSize size = shot.narrow ? QSize(400, 760) : QSize(900, 700);
        QQmlComponent component(&engine);
        component.setData(QByteArray(R"(
import QtQuick
import Tavelin.Ui
import Tavelin.LiveMessenger
Window {
  property var appState
  property string chat
  property bool narrow
  color: Theme.colors.background
  OverlayHost {
    anchors.fill: parent
    home: Component {
      LiveConversation { objectName: "conversation"; state: appState; chatId: chat; showBack: narrow }
    }
  }
}
)"),
                          QUrl(QStringLiteral("qrc:/shots/Window.qml")));
        // Passed at creation and not set afterwards, so the conversation has its state and chat,
        // and the window its size, from the start.
        std::unique_ptr<QObject> object(component.createWithInitialProperties(
            {{QStringLiteral("appState"), QVariant::fromValue(static_cast<QObject*>(alice.get()))},
             {QStringLiteral("chat"), shot.chatId},
             {QStringLiteral("narrow"), shot.narrow},
             {QStringLiteral("width"), size.width()},
             {QStringLiteral("height"), size.height()}}));
        auto* window = qobject_cast<QQuickWindow*>(object.get());
        // No window usually means an error in the QML above or its imports, so the component's own
        // messages are printed.
        if (!window) {
            std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
            return 1;
        }
        window->show();
        (void)QTest::qWaitForWindowExposed(window);
        QQuickItem* conversation = nullptr;
        // The assignment inside the condition is intended: it keeps the found item for use below.
        // The item sits in a Component that OverlayHost creates, so it is looked up until it
        // appears.
        waitUntil([&] { return (conversation = window->findChild<QQuickItem*>(QStringLiteral("conversation"))); });
        auto* vm = conversation ? qvariant_cast<ConversationViewModel*>(conversation->property("viewModel")) : nullptr;
        if (!vm)
            return 1;
        waitUntil([&] { return !vm->loading(); });
        // The reply goes to the newest message. A chat without messages is shown without the reply
        // bar.
        if (shot.reply && vm->messageCount() > 0) {
            auto* model = vm->messageModel();
            vm->setReplyTo(model->data(model->index(vm->messageCount() - 1), MessageListModel::IdRole).toString());
        }
        if (!shot.draft.isEmpty())
            vm->setComposerText(shot.draft);
        // boris reports the typing, because the dots in alice's view stand for the other side. The
        // report passes through the service, hence the wait below.
        if (shot.typing)
            boris->sendTyping(shot.chatId, true);
        if (shot.typing)
            waitUntil([&] { return vm->typing(); }, 3000);
        if (shot.popup) {
            // A name that isn't found is skipped, and the picture is then taken without the popup.
            if (QObject* popup = window->findChild<QObject*>(QString::fromLatin1(shot.popup)))
                QMetaObject::invokeMethod(popup, "open");
        }
        QTest::qWait(600); // the scroll to the newest message, the pictures, the popup's entry
        const QString path = out + QLatin1Char('/') + shot.name + QStringLiteral(".png");
        window->grabWindow().save(path);
        std::printf("%s\n", qPrintable(path));
        // The draft is kept in alice's state by chat and would outlive this window. Left there,
        // the text of "direct-light-narrow" would show up in the ban dialog pictures of the same
        // chat.
        if (!shot.draft.isEmpty())
            vm->setComposerText(QString());
        if (shot.typing)
            boris->sendTyping(shot.chatId, false);
        // Destroys the window before the next one is built. The conversation pointer belongs to it
        // and can't be used after this.
        object.reset();
        QCoreApplication::processEvents();
    }
    for (AppState* state : {alice.get(), boris.get()}) {
        // Emptying a draft starts a write as well, so the states are retired only once those
        // writes and other work have ended, or after 10 seconds.
        waitUntil([&] { return !StoreTestAccess::draftWritesRunning(*state) && state->isIdle(); }, 10000);
        LiveWorld::retire(*state);
    }
    return 0;
}
