#include "app/build_config.h"
#include "main/platform_facilities.h"
#include "platform/secure_store.h"
#include "state/app_state.h"

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QUrl>

int main(int argc, char* argv[])
{
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("Tavelin"));
    QGuiApplication::setOrganizationName(QStringLiteral("Tavelin"));

    auto facilities = tavelin::PlatformFacilities::registerAll();

    auto options = tavelin::AppStateOptions::fromBuildConfig(tavelin::BuildConfig::fromEnvironment());
    options.secureStore = std::move(facilities.secureStore);
    tavelin::AppState state(std::move(options));

    QQmlApplicationEngine engine;
    QObject::connect(
        &engine, &QQmlApplicationEngine::objectCreationFailed, &app, [] { QCoreApplication::exit(1); },
        Qt::QueuedConnection);
    engine.setInitialProperties({{QStringLiteral("appState"), QVariant::fromValue(&state)}});
    engine.load(QUrl(QStringLiteral("qrc:/qt/qml/Tavelin/Ui/qml/Main.qml")));

    // initialize() never raises; the splash gives way when it flips `initialized`. The task
    // lives until the loop ends so that nothing is left unobserved.
    QCoro::Task<> initializing = state.initialize();
    return QGuiApplication::exec();
}
