// The messenger shell of a real user of the development service, with real calls: the calls
// section with a declined, a missed and an answered call, then the incoming banner of a call
// from the other user, the call page after "Принять", and the active banner after
// "Свернуть"; both themes, wide and narrow. For a person to look at:
//   live_calls_shell_screenshots OUTPUT_DIR
// Not a test.
#include "state/directory_live_user.h"
#include "ui/app/fonts.h"

#include <QDir>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

// The plugins are linked statically, so each has to be named here for its QML module to be
// registered. The macro has to stay at global scope, outside any namespace.
Q_IMPORT_QML_PLUGIN(Tavelin_UiPlugin)
Q_IMPORT_QML_PLUGIN(Tavelin_LiveMessengerPlugin)
Q_IMPORT_QML_PLUGIN(Tavelin_LiveCallsPlugin)

using namespace tavelin;
using tavelin::testsupport::finish;
using tavelin::testsupport::LiveUser;

namespace {

// The four required properties must be supplied when the window is created, or creation fails. The
// object names "host" and "messenger" are what main() searches for, so renaming them here breaks
// the lookups there.
const char* scene = R"(
import QtQuick
import Tavelin.Ui
import Tavelin.LiveMessenger
Window {
  id: win
  required property bool darkTheme
  required property var appState
  required property int w
  required property int h
  Component.onCompleted: Theme.dark = darkTheme
  visible: true
  width: w; height: h
  color: Theme.colors.background
  OverlayHost {
    objectName: "host"
    anchors.fill: parent
    home: Component { LiveMessenger { objectName: "messenger"; state: win.appState } }
  }
}
)";

// Depth-first search through the visual children. A match counts only while it is visible, and Qt
// reports an item under a hidden parent as invisible too, so null means "absent or hidden". The
// waits for a banner to appear or go away depend on this.
QQuickItem* findIn(QQuickItem* item, const QString& name)
{
    if (!item)
        return nullptr;
    if (item->objectName() == name && item->isVisible())
        return item;
    for (QQuickItem* child : item->childItems())
        if (auto* found = findIn(child, name))
            return found;
    return nullptr;
}

// Clicks the middle of the item, mapped from its own coordinates to the window's: an unscaled
// 80x40 item at (100, 600) in the scene is clicked at (140, 620). A null item ends the program.
void click(QQuickWindow* window, QQuickItem* item)
{
    if (!item)
        qFatal("nothing to click");
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier,
                      item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
}

// Keeps processing events while it polls, so the window and the users' state go on changing during
// the wait. Gives false if the condition still fails after 10 seconds.
bool waitFor(const std::function<bool()>& condition)
{
    return QTest::qWaitFor(condition, 10000);
}

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    tavelin::registerFonts();
    const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath();
    QDir().mkpath(dir);

    // Declared before the users, so it is destroyed after them.
    DevServer server;
    LiveUser anna(server, QStringLiteral("anna"));
    LiveUser boris(server, QStringLiteral("boris"));
    // The calls below start with one user and are awaited on the other, so both channels must be
    // up first.
    if (!LiveUser::waitUntil([&] { return anna->realtimeReady() && boris->realtimeReady(); }))
        qFatal("realtime channels not ready");
    const ChatModel chat = finish(anna->createDirectChat(boris.id()));
    // A declined video call, a missed audio call (it rings out), one Boris made and ended.
    const CallModel declined = finish(anna->startCall(chat.id, QStringLiteral("video")));
    LiveUser::waitUntil([&] { return boris->incomingCall() != nullptr; });
    finish(boris->declineCall(declined.id));
    // Boris does nothing with this one. The first wait sees it arrive; without it the second could
    // pass at once, as incomingCall() is also null before the ringing starts.
    const CallModel missed = finish(anna->startCall(chat.id, QStringLiteral("audio")));
    LiveUser::waitUntil([&] { return boris->incomingCall() != nullptr; });
    LiveUser::waitUntil([&] { return boris->incomingCall() == nullptr; }, 15000);
    const ChatModel borisChat = finish(boris->createDirectChat(anna.id()));
    const CallModel ended = finish(boris->startCall(borisChat.id, QStringLiteral("audio")));
    LiveUser::waitUntil([&] { return anna->incomingCall() != nullptr; });
    finish(anna->answerCall(ended.id));
    finish(boris->endCall(ended.id));
    // The windows show Boris's state, so his lists are loaded once the three calls are over.
    finish(boris->loadChats());
    finish(boris->loadCalls());

    struct Size {
        const char* name;
        int w;
        int h;
    };
    // Four passes of five pictures give 20 files. The users are shared between passes, and each
    // pass makes one more call.
    for (const bool dark : {true, false}) {
        for (const Size size : {Size{"wide", 1100, 700}, Size{"narrow", 390, 760}}) {
            // Declared before the window, so the window is destroyed while its engine still
            // exists.
            QQmlEngine engine;
            engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
            QQmlComponent component(&engine);
            component.setData(scene, QUrl(QStringLiteral("qrc:/screens/CallShell.qml")));
            // The root object has no parent, so the unique_ptr owns it; the state still belongs to
            // boris. A failed creation gives null, which is caught below.
            std::unique_ptr<QQuickWindow> window(qobject_cast<QQuickWindow*>(component.createWithInitialProperties(
                {{QStringLiteral("darkTheme"), dark},
                 {QStringLiteral("appState"), QVariant::fromValue(static_cast<QObject*>(&boris.state()))},
                 {QStringLiteral("w"), size.w},
                 {QStringLiteral("h"), size.h}})));
            if (!window)
                qFatal("%s", qPrintable(component.errorString()));
            (void)QTest::qWaitForWindowExposed(window.get());
            QQuickItem* root = window->contentItem();
            QQuickItem* messenger = findIn(root, QStringLiteral("messenger"));
            QObject* shell = messenger ? messenger->property("shell").value<QObject*>() : nullptr;
            if (!shell)
                qFatal("no shell");
            shell->setProperty("section", 2);
            // Dark and wide gives "-dark-wide.png", hence "shell-calls-dark-wide.png"; theme and
            // size in the name keep passes from overwriting each other.
            const QString suffix = QStringLiteral("-%1-%2.png").arg(dark ? "dark" : "light", size.name);
            QTest::qWait(500);
            window->grabWindow().save(dir + QStringLiteral("/shell-calls") + suffix);

            const CallModel call = finish(anna->startCall(chat.id, QStringLiteral("video")));
            // The visible accept button is the sign that the call has reached Boris's window.
            if (!waitFor([&] { return findIn(root, QStringLiteral("acceptCallButton")) != nullptr; }))
                qFatal("no incoming banner");
            QTest::qWait(300);
            window->grabWindow().save(dir + QStringLiteral("/shell-incoming") + suffix);
            click(window.get(), findIn(root, QStringLiteral("acceptCallButton")));
            QQuickItem* host = findIn(root, QStringLiteral("host"));
            // A depth of 1 means the click has opened the call page over the home page.
            if (!waitFor([&] { return host->property("pageDepth").toInt() == 1; }))
                qFatal("no call page");
            QTest::qWait(500);
            window->grabWindow().save(dir + QStringLiteral("/shell-call-page") + suffix);
            // Called by name, as the host's type is known only to QML. The call itself goes on,
            // which is why the active card then appears.
            QMetaObject::invokeMethod(host, "closeTop"); // "Свернуть"
            if (!waitFor([&] { return findIn(root, QStringLiteral("activeCallCard")) != nullptr; }))
                qFatal("no active banner");
            QTest::qWait(600);
            window->grabWindow().save(dir + QStringLiteral("/shell-active") + suffix);
            finish(anna->endCall(call.id));
            // The card must be gone before the last picture. The reload after it brings the call
            // just ended into the list.
            waitFor([&] { return findIn(root, QStringLiteral("activeCallCard")) == nullptr; });
            finish(boris->loadCalls());
            QTest::qWait(300);
            window->grabWindow().save(dir + QStringLiteral("/shell-calls-after") + suffix);
        }
    }
    return 0;
}
