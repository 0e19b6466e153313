#include "app/build_config.h"
#include "main/platform_facilities.h"
#include "platform/secure_store.h"
#include "state/app_state.h"
#include "ui/app/app_state_bridge.h"
#include "ui/app/first_show.h"
#include "ui/app/fonts.h"
#include "ui/app/media_image_provider.h"

#include <QCoro/QCoroTask>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QUrl>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(Tavelin_UiPlugin)
Q_IMPORT_QML_PLUGIN(Tavelin_LiveMessengerPlugin)
Q_IMPORT_QML_PLUGIN(Tavelin_LiveCallsPlugin)

int main(int argc, char* argv[])
{
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("Tavelin"));
    QGuiApplication::setOrganizationName(QStringLiteral("Tavelin"));
    std::future<void> fonts = tavelin::registerFontsInBackground();

    auto facilities = tavelin::PlatformFacilities::registerAll();

    auto options = tavelin::AppStateOptions::fromBuildConfig(tavelin::BuildConfig::fromEnvironment());
    options.secureStore = std::move(facilities.secureStore);
    // The push service is readied before the state that registers with it exists.
    if (options.pushMessaging)
        QCoro::waitFor(tavelin::initializeFirebaseMessaging(*options.pushMessaging));
    tavelin::AppState state(std::move(options));
    tavelin::AppStateBridge bridge(state);

    // initialize() never raises; the splash gives way when it flips `initialized`. Started
    // before the window is built, so the keyring read and the first requests run while the
    // QML loads. The task lives until the loop ends so that nothing is left unobserved.
    QCoro::Task<> initializing = state.initialize();

    QQmlApplicationEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    engine.addImageProvider(QLatin1String(tavelin::MediaImageProvider::kId), new tavelin::MediaImageProvider(state));
    engine.setInitialProperties({{QStringLiteral("bridge"), QVariant::fromValue<QObject*>(&bridge)}});
    QObject::connect(
        &engine, &QQmlApplicationEngine::objectCreationFailed, &app, [] { QCoreApplication::exit(1); },
        Qt::QueuedConnection);
    fonts.wait(); // the splash's first text needs the faces
    engine.load(QUrl(QStringLiteral("qrc:/qt/qml/Tavelin/Ui/qml/app/Main.qml")));
    tavelin::showWindowAfterQueuedWork(engine);

    return QGuiApplication::exec();
}
