// Renders the chats section (with every mark of a tile), the tile menu, the delete question,
// the archive sheet, the contacts section and the connection banner of a new account on the
// demo development service, on both themes, in the wide pane and the phone width:
//   chat_sections_screenshots OUTPUT_DIR
// Run it under Xvfb so that the blur behind the menu is drawn. Not a test.
#include "live_messenger/chats_view_model.h"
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

// The window source imports both Tavelin modules by name. With statically linked QML modules,
// these macros pull the plugins into the binary; without them the imports fail when the window is
// compiled.
Q_IMPORT_QML_PLUGIN(Tavelin_UiPlugin)
Q_IMPORT_QML_PLUGIN(Tavelin_LiveMessengerPlugin)

using namespace tavelin;
using namespace tavelin::testsupport;

namespace {

// Scans the chat list in order and returns the id of the first exact title match, or an empty
// string when no chat has that title.
QString chatByTitle(const AppState& state, const QString& title)
{
    for (const ChatPtr& chat : state.chats()) {
        if (chat->title == title)
            return chat->id;
    }
    return {};
}

// The wide layout's navigation pane (370) beside an empty right pane, or a phone's width.
const char* windowSource = R"(
import QtQuick
import Tavelin.Ui
import Tavelin.LiveMessenger
Window {
  id: win
  property var appState
  property int section
  property bool narrow
  property string searchText
  property bool darkTheme
  Component.onCompleted: Theme.dark = darkTheme
  color: Theme.colors.background
  OverlayHost {
    anchors.fill: parent
    home: Component {
      Item {
        Rectangle {
          id: pane
          width: win.narrow ? parent.width : 370
          height: parent.height
          color: Theme.colors.surface
          SectionBody {
            objectName: "body"
            anchors.fill: parent
            anchors.topMargin: 8
            focus: true
            state: win.appState
            section: win.section
            chatSearchText: win.searchText
            selectedChatId: win.narrow ? "" : "__selected__"
          }
        }
        Rectangle { x: 370; width: 1; height: parent.height; color: Theme.colors.divider; visible: !win.narrow }
      }
    }
  }
}
)";

// One picture to take. The name starts the file name, the section goes to SectionBody, and `what`
// picks the step render() performs between showing the window and grabbing it.
struct Shot {
    QString name;
    int section = 0;
    QString what; // "", "menu", "delete", "archive", "search"
};

// Depth-first search of the visual tree, testing the item itself before its children. It follows
// childItems() because an item's visual parent need not be its QObject parent, so findChild() can
// miss it. A null item gives null.
QQuickItem* findIn(QQuickItem* item, const QString& name)
{
    if (!item)
        return nullptr;
    if (item->objectName() == name)
        return item;
    for (QQuickItem* child : item->childItems())
        if (QQuickItem* found = findIn(child, name))
            return found;
    return nullptr;
}

// Builds a new window for each picture, so an open menu or sheet can't leak into the next one; the
// engine and the state are shared between calls. Returns 0 once the grab is done and 1 if the
// window or an item it needs is absent.
int render(QQmlEngine& engine, AppState& state, const QString& out, const Shot& shot, bool dark, bool narrow,
           const QString& selected)
{
    const QSize size = narrow ? QSize(390, 780) : QSize(1000, 720);
    QQmlComponent component(&engine);
    // The selected chat id is substituted into the QML text before it is compiled. An empty id, as
    // the banner pictures pass, leaves selectedChatId as "".
    component.setData(QByteArray(windowSource).replace("__selected__", selected.toUtf8()),
                      QUrl(QStringLiteral("qrc:/shots/Window.qml")));
    // Initial properties are in place before Component.onCompleted runs, so Theme.dark gets this
    // picture's value and not that of the previous window on the same engine.
    std::unique_ptr<QObject> object(component.createWithInitialProperties(
        {{QStringLiteral("appState"), QVariant::fromValue(static_cast<QObject*>(&state))},
         {QStringLiteral("section"), shot.section},
         {QStringLiteral("narrow"), narrow},
         {QStringLiteral("darkTheme"), dark},
         {QStringLiteral("searchText"), shot.what == QLatin1String("archive") ? QStringLiteral("архив") : QString()},
         {QStringLiteral("width"), size.width()},
         {QStringLiteral("height"), size.height()}}));
    // A QML compile error leaves the object null, and the cast passes that null on, so this one
    // check covers both a failed creation and a root that is no window.
    auto* window = qobject_cast<QQuickWindow*>(object.get());
    if (!window) {
        std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
        return 1;
    }
    window->show();
    (void)QTest::qWaitForWindowExposed(window);
    QTest::qWait(900); // the staggered entry and the pictures
    QQuickItem* chats = findIn(window->contentItem(), QStringLiteral("chatList"));
    // openMenu belongs to the item two levels above chatList, so changing the nesting in the QML
    // breaks this lookup.
    QObject* section = chats ? chats->parentItem()->parentItem() : nullptr;
    if (shot.what == QLatin1String("menu") || shot.what == QLatin1String("delete")) {
        if (!section)
            return 1;
        // Untyped parameters of a QML function are QVariants, so each argument has to be wrapped
        // for the call by name to match.
        QMetaObject::invokeMethod(section, "openMenu", Q_ARG(QVariant, 1), Q_ARG(QVariant, true), Q_ARG(QVariant, 300),
                                  Q_ARG(QVariant, 40));
        QTest::qWait(400);
        // The delete question is reached through the open menu, so this case first takes the same
        // steps as "menu" and then chooses the entry.
        if (shot.what == QLatin1String("delete")) {
            QObject* menu = window->findChild<QObject*>(QStringLiteral("chatMenu"));
            QMetaObject::invokeMethod(menu, "choose", Q_ARG(QVariant, QStringLiteral("delete")));
            QTest::qWait(500);
        }
    } else if (shot.what == QLatin1String("archive")) {
        QObject* sheet = window->findChild<QObject*>(QStringLiteral("archiveSheet"));
        if (!sheet)
            return 1;
        QMetaObject::invokeMethod(sheet, "open");
        QTest::qWait(700);
    }
    // For example, the shot "menu" with dark and narrow both true is saved as
    // OUTPUT_DIR/menu-dark-narrow.png.
    const QString path = out + QLatin1Char('/') + shot.name + (dark ? QStringLiteral("-dark") : QStringLiteral("-light"))
        + (narrow ? QStringLiteral("-narrow") : QStringLiteral("-wide")) + QStringLiteral(".png");
    window->grabWindow().save(path);
    std::printf("%s\n", qPrintable(path));
    // The window goes before the next one is created, and pending events are handled while the
    // engine and state it used still exist.
    object.reset();
    QCoreApplication::processEvents();
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    registerFonts();
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("/tmp/chatlist-shots");
    QDir().mkpath(out);

    LiveWorld world({"--demo"});
    world.registerUser(QStringLiteral("newcomer@shots.test"), QStringLiteral("newcomer"));
    auto me = world.open(QStringLiteral("desk"));
    finish(me->initialize());
    world.signIn(*me, QStringLiteral("newcomer@shots.test"));
    // The realtime connection has to be up as well as the chats loaded, because the typing mark
    // below arrives from another device.
    waitUntil([&] { return me->realtimeReady() && me->chats().size() >= 6; }, 20000);
    // A second signed-in account, needed because the typing mark in the group has to come from
    // someone else.
    auto alice = world.device(QStringLiteral("alice"), QStringLiteral("alice@demo.tavelin.test"));

    // The marks that live on this device: a favourite, a draft, a loaded read mark, typing.
    const QString vera = chatByTitle(*me, QStringLiteral("Вера Кузнецова"));
    const QString gleb = chatByTitle(*me, QStringLiteral("Глеб Орлов"));
    const QString group = chatByTitle(*me, QStringLiteral("Команда Tavelin"));
    const QString aliceChat = chatByTitle(*me, QStringLiteral("Алиса Смирнова"));
    finish(me->setChatFavorite(vera, true));
    finish(me->saveDraft(gleb, QStringLiteral("Посмотрю план вечером")));
    finish(me->loadMessages(vera));
    finish(me->loadChats(true));

    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    // The engine owns the provider, which refers to `me`. As `me` is declared before the engine,
    // it is destroyed after it. The banner windows use this same engine and provider.
    engine.addImageProvider(QString::fromLatin1(MediaImageProvider::kId), new MediaImageProvider(*me));

    const std::vector<Shot> shots = {
        {QStringLiteral("chats"), 0, QString()},   {QStringLiteral("menu"), 0, QStringLiteral("menu")},
        {QStringLiteral("delete"), 0, QStringLiteral("delete")}, {QStringLiteral("archive"), 0, QStringLiteral("archive")},
        {QStringLiteral("contacts"), 1, QString()},
    };
    // Five shots in two themes and two widths give 20 pictures. Typing is sent again before each
    // one, and the wait lets it reach `me` before the window is built; after 3 seconds the picture
    // is taken regardless.
    for (const Shot& shot : shots) {
        for (bool dark : {true, false}) {
            for (bool narrow : {false, true}) {
                alice->sendTyping(group, true);
                waitUntil([&] { return me->typingUsers().value(group).size() > 0; }, 3000);
                if (render(engine, *me, out, shot, dark, narrow, aliceChat) != 0)
                    return 1;
            }
        }
    }
    alice->sendTyping(group, false);

    // The connection banner: the same person on an installation whose service is gone and
    // which has nothing cached.
    AppStateOptions options;
    options.apiBaseUrl = QUrl(QStringLiteral("https://127.0.0.1:9/api/v1"));
    auto offline = std::make_unique<AppState>(std::move(options));
    // The identity and profile are copied from `me` directly into the store, since a normal
    // sign-in would need the service that this address doesn't reach.
    StoreTestAccess::signIn(*offline, me->currentUserId(), QStringLiteral("token"));
    StoreTestAccess::setProfile(*offline, me->profile());
    finish(offline->initializeMessenger());
    for (bool dark : {true, false})
        for (bool narrow : {false, true})
            if (render(engine, *offline, out, {QStringLiteral("banner"), 0, QString()}, dark, narrow, QString()) != 0)
                return 1;

    // Each state gets up to 10 seconds to finish its outstanding work before it is retired, while
    // the world that serves them is still alive.
    for (AppState* state : {me.get(), alice.get(), offline.get()}) {
        waitUntil([&] { return state->isIdle(); }, 10000);
        LiveWorld::retire(*state);
    }
    return 0;
}
