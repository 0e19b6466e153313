// Screenshots of the signed-in application for people to look at (not a test): the whole
// window as the application builds it (Main.qml over the real AppState and its bridge),
// against the demo development service, as a demo user and as a new user, on both themes,
// 1280x800 and 420x800: the chats section, an open chat, the notification card of a message
// from another user, the contacts, calls and settings sections.
//     shell_screenshots OUTPUT_DIR
// Run it under Xvfb so the blur and the fonts draw as on a desktop.
#include "state/store_live_support.h"
#include "ui/app/app_state_bridge.h"
#include "ui/app/fonts.h"
#include "ui/app/media_image_provider.h"

#include <QDir>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <cstdio>

Q_IMPORT_QML_PLUGIN(Tavelin_UiPlugin)
Q_IMPORT_QML_PLUGIN(Tavelin_LiveMessengerPlugin)
Q_IMPORT_QML_PLUGIN(Tavelin_LiveCallsPlugin)

using namespace tavelin;
using namespace tavelin::testsupport;

namespace {

QQuickItem* findItem(QQuickItem* item, const QString& name)
{
    if (!item)
        return nullptr;
    if (item->objectName() == name)
        return item;
    for (QQuickItem* child : item->childItems())
        if (QQuickItem* found = findItem(child, name))
            return found;
    return nullptr;
}

QString chatByTitle(const AppState& state, const QString& title)
{
    for (const ChatPtr& chat : state.chats())
        if (chat->title == title)
            return chat->id;
    return state.chats().empty() ? QString() : state.chats().front()->id;
}

class App {
public:
    App(AppState& state) : bridge(state)
    {
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        engine.addImageProvider(QLatin1String(MediaImageProvider::kId), new MediaImageProvider(state));
        engine.setInitialProperties({{QStringLiteral("bridge"), QVariant::fromValue<QObject*>(&bridge)}});
        engine.load(QUrl(QStringLiteral("qrc:/qt/qml/Tavelin/Ui/qml/app/Main.qml")));
        window = qobject_cast<QQuickWindow*>(engine.rootObjects().value(0));
        if (window)
            window->setVisible(true);
    }
    QObject* shell()
    {
        QQuickItem* messenger = window ? findItem(window->contentItem(), QStringLiteral("liveMessenger")) : nullptr;
        return messenger ? messenger->property("shell").value<QObject*>() : nullptr;
    }
    void resize(int width, int height)
    {
        window->resize(width, height);
        QTest::qWait(400);
    }
    void shot(const QString& path, int waitMs = 700)
    {
        QTest::qWait(waitMs);
        window->grabWindow().save(path);
        std::printf("%s\n", qPrintable(path));
    }

    AppStateBridge bridge;
    QQmlApplicationEngine engine;
    QQuickWindow* window = nullptr;
};

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    registerFonts();
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("/tmp/shell-shots");
    QDir().mkpath(out);

    LiveWorld world({"--demo"});
    auto boris = world.device(QStringLiteral("boris"), QStringLiteral("boris@demo.tavelin.test"));
    // Alice's and a new account's installations, signed in once and then started again the
    // way the application starts: the saved session, the snapshot, then the service.
    const auto started = [&world](const QString& device, const QString& email) {
        auto first = world.device(device, email);
        LiveWorld::retire(*first);
        first.reset();
        auto state = world.open(device);
        finish(state->initialize());
        return state;
    };
    auto alice = started(QStringLiteral("alice"), QStringLiteral("alice@demo.tavelin.test"));
    world.registerUser(QStringLiteral("newcomer@example.test"), QStringLiteral("newcomer"));
    auto newcomer = started(QStringLiteral("newcomer"), QStringLiteral("newcomer@example.test"));

    struct User {
        const char* name;
        AppState* state;
    } users[] = {{"demo", alice.get()}, {"new", newcomer.get()}};
    for (const User& user : users) {
        App shown(*user.state);
        if (!shown.window || !QTest::qWaitFor([&] { return shown.shell() != nullptr; }, 10000)) {
            std::fprintf(stderr, "the messenger did not show for the %s user\n", user.name);
            return 1;
        }
        QObject* shell = shown.shell();
        for (const bool dark : {true, false}) {
            finish(user.state->set(QStringLiteral("theme"), Json(dark ? "Тёмная" : "Светлая")));
            for (const int width : {1280, 420}) {
                const QString base = out + QStringLiteral("/%1-%2-%3")
                                               .arg(QLatin1String(user.name), QLatin1String(dark ? "dark" : "light"))
                                               .arg(width);
                shown.resize(width, 800);
                shell->setProperty("section", 0);
                QMetaObject::invokeMethod(shell, "select", Q_ARG(QString, QString()));
                shown.shot(base + QStringLiteral("-chats.png"));
                for (int section = 1; section < 4; ++section) {
                    shell->setProperty("section", section);
                    shown.shot(base + QStringLiteral("-section%1.png").arg(section), 500);
                }
                shell->setProperty("section", 0);
                const QString chat = chatByTitle(*user.state, QStringLiteral("Борис Петров"));
                if (!chat.isEmpty()) {
                    QMetaObject::invokeMethod(shell, "select", Q_ARG(QString, chat));
                    shown.shot(base + QStringLiteral("-open.png"), 1200);
                    QMetaObject::invokeMethod(shell, "select", Q_ARG(QString, QString()));
                }
                if (user.state == alice.get()) {
                    // Boris writes in the group while Alice looks at the chat list: the card.
                    const QString group = chatByTitle(*boris, QStringLiteral("Команда Tavelin"));
                    finish(boris->sendText(group, QStringLiteral("Собираемся в 15:00 — не забудьте посмотреть "
                                                                 "новый макет, я выложил его в группу")));
                    if (!QTest::qWaitFor([&] { return shell->property("hasNotification").toBool(); }, 5000))
                        std::fprintf(stderr, "no card came for Boris's message\n");
                    shown.shot(base + QStringLiteral("-card.png"), 400);
                    QMetaObject::invokeMethod(shell, "dismissNotification");
                }
            }
        }
    }
    for (AppState* state : {alice.get(), boris.get(), newcomer.get()})
        LiveWorld::retire(*state);
    return 0;
}
