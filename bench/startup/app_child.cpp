// One cold start of the application, wired exactly as client/main/main.cpp wires it, except
// that its secrets live under the harness's own key prefix of the same secure store, and a
// probe reports the first frame that shows the page the harness waits for.
#include "app_child.h"

#include "app/build_config.h"
#include "first_frame_probe.h"
#include "main/platform_facilities.h"
#include "platform/secure_store.h"
#include "state/app_state.h"
#include "state/prefixed_secure_store.h"
#include "ui/app/app_state_bridge.h"
#include "ui/app/first_show.h"
#include "ui/app/fonts.h"

#include <QFile>
#include <QGuiApplication>
#include <QTimer>
#include <QQmlApplicationEngine>
#include <QUrl>
#include <QtQml/qqmlextensionplugin.h>

#include <cstdio>
#include <memory>
#include <utility>

Q_IMPORT_QML_PLUGIN(Tavelin_UiPlugin)
Q_IMPORT_QML_PLUGIN(Tavelin_LiveMessengerPlugin)
Q_IMPORT_QML_PLUGIN(Tavelin_LiveCallsPlugin)

namespace tavelin::bench {

namespace {

QVariantMap initialProperties(QObject* bridge)
{
    return {{QStringLiteral("bridge"), QVariant::fromValue<QObject*>(bridge)}};
}

// VmRSS of this process, in kB; -1 when unreadable.
long long residentKilobytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').constFirst().toLongLong();
    }
    return -1;
}

} // namespace

int runApplicationChild(int argc, char* argv[], const QString& keyPrefix, const QByteArray& pageName, int restMs)
{
    printMark("main");
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("Tavelin"));
    QGuiApplication::setOrganizationName(QStringLiteral("Tavelin"));
    printMark("application");
    std::future<void> fonts = registerFontsInBackground();

    auto facilities = PlatformFacilities::registerAll();
    printMark("facilities");

    auto options = AppStateOptions::fromBuildConfig(BuildConfig::fromEnvironment());
    options.secureStore = std::make_unique<testsupport::PrefixedSecureStore>(
        std::shared_ptr<SecureStore>(std::move(facilities.secureStore)), keyPrefix);
    AppState state(std::move(options));
    AppStateBridge bridge(state);
    printMark("state");
    QObject::connect(&state, &AppState::initializedChanged, [] { printMark("initialized"); });
    // Where a signed-in start spends its wait: the cached chats applied, then the lists from
    // the service (only the first of each is marked).
    QObject::connect(&state, &AppState::chatsChanged, [shown = false]() mutable {
        if (!std::exchange(shown, true))
            printMark("chats");
    });
    QObject::connect(&state, &AppState::changed, [&state, synced = false, wasSyncing = false]() mutable {
        if (state.syncing())
            wasSyncing = true;
        else if (wasSyncing && !std::exchange(synced, true)) {
            printMark("synced");
            // The lists from the service bring no messages: those the store holds now came
            // from the snapshot, which the harness checks was read.
            std::printf("count snapshot-chats %lld\n", static_cast<long long>(state.messages().size()));
            std::fflush(stdout);
        }
    });

    // As the application does: started before the window is built.
    QCoro::Task<> initializing = state.initialize();

    QQmlApplicationEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    engine.setInitialProperties(initialProperties(&bridge));
    QObject::connect(
        &engine, &QQmlApplicationEngine::objectCreationFailed, &app, [] { QCoreApplication::exit(1); },
        Qt::QueuedConnection);
    fonts.wait();
    printMark("fonts");
    engine.load(QUrl(QStringLiteral("qrc:/qt/qml/Tavelin/Ui/qml/app/Main.qml")));
    if (engine.rootObjects().isEmpty())
        return 1;
    auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().constFirst());
    if (!window)
        return 1;
    printMark("loaded");
    showWindowAfterQueuedWork(engine);
    const auto ready = [pageName](QQuickWindow* w) {
        return pageName == "chatList" ? showsListRows(w, pageName.constData()) : showsItem(w, pageName.constData());
    };
    std::function<void()> afterFrame;
    if (restMs > 0) {
        afterFrame = [restMs] {
            QTimer::singleShot(restMs, [] {
                std::printf("count rss-kb %lld\n", residentKilobytes());
                std::fflush(stdout);
                QCoreApplication::exit(0);
            });
        };
    }
    probeFirstFrame(window, ready, afterFrame);

    return QGuiApplication::exec();
}

} // namespace tavelin::bench
