// Renders the call banners and the call history on both themes, wide and narrow, to PNG
// files for a person to look at:
//   live_calls_screenshots OUTPUT_DIR
// Not a test. The history holds a call of every direction and status; the banners lie over it.
#include "live_calls/call_samples.h"
#include "live_calls/live_calls_test_access.h"
#include "ui/app/fonts.h"

#include <QDir>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

// Loads one QML scene four times, once for each theme at a wide and at a narrow size, and grabs
// four pictures of each window, 16 PNG files in all. main builds a single AppState, signs in a
// made-up user and fills the history once; that state outlives every window and reaches the scene
// as a property. Between the grabs of one window only the held incoming and active calls and the
// keyboard focus change, so the order of hold, wait and grab decides what each picture shows.
Q_IMPORT_QML_PLUGIN(Tavelin_UiPlugin)
Q_IMPORT_QML_PLUGIN(Tavelin_LiveCallsPlugin)

using namespace tavelin;
using namespace tavelin::testsupport;

namespace {

// The four required properties are filled in by main when it creates the window. From a width of
// 850 up the history takes 370 and the divider stands at its edge; at 390 the history fills the
// window and the divider is hidden. CallBanners comes last among the children, so it is painted
// over the rest.
const char* scene = R"(
import QtQuick
import Tavelin.Ui
import Tavelin.LiveCalls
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
  Rectangle {
    id: pane
    width: win.width >= 850 ? 370 : win.width
    height: parent.height
    color: Theme.colors.surface
    Row {
      x: 16; y: 12; height: 40; spacing: 10
      QuenLogo { size: 34; anchors.verticalCenter: parent.verticalCenter }
      QuenText { text: "Звонки"; size: 18; weight: 700; anchors.verticalCenter: parent.verticalCenter }
    }
    CallHistorySection {
      y: 60
      width: parent.width
      height: parent.height - 60
      state: win.appState
    }
  }
  Rectangle { x: 370; width: 1; height: parent.height; color: Theme.colors.divider; visible: win.width >= 850 }
  CallBanners { anchors.fill: parent; state: win.appState }
}
)";

void fill(AppState& state, const QString& me)
{
    // Read once, so the ages of the rows are exact relative to each other.
    const Instant now = currentInstant();
    LiveCallsTestAccess::setChats(state, {sampleChat("chat-vera", "Вера Кузнецова"), sampleChat("chat-gleb", "Глеб Орлов")});
    struct Row {
        const char* id;
        bool mine;
        const char* status;
        const char* kind;
        const char* chatId;
        int minutesAgo;
    };
    // Each of the four statuses occurs twice, once from this user and once from u-vera. The ages
    // run from now to 60 * 75 = 4500 minutes, a little over three days. The chat of h6 is not
    // among the two set above, so that row shows a call whose chat the list does not hold.
    const Row rows[] = {
        {"h1", true, "ringing", "audio", "chat-vera", 0},   {"h2", false, "active", "video", "chat-vera", 3},
        {"h3", true, "ended", "video", "chat-gleb", 50},    {"h4", false, "ended", "audio", "chat-gleb", 95},
        {"h5", true, "declined", "audio", "chat-vera", 60 * 26}, {"h6", false, "declined", "video", "chat-old", 60 * 30},
        {"h7", true, "missed", "audio", "chat-gleb", 60 * 50},   {"h8", false, "missed", "video", "chat-vera", 60 * 75},
    };
    for (const Row& row : rows) {
        LiveCallsTestAccess::upsertCall(state, sampleCall(QString::fromLatin1(row.id), row.mine ? me : QStringLiteral("u-vera"), me,
                                                          QString::fromLatin1(row.status), QString::fromLatin1(row.kind),
                                                          now - std::chrono::minutes(row.minutesAgo), QString::fromLatin1(row.chatId)));
    }
}

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    tavelin::registerFonts();
    const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath();
    QDir().mkpath(dir);
    const QString me = QStringLiteral("u-me");

    AppStateOptions options;
    options.apiBaseUrl = QUrl(QStringLiteral("https://127.0.0.1:9/api/v1"));
    AppState state(std::move(options));
    LiveCallsTestAccess::signIn(state, me);
    fill(state, me);
    const auto incoming = std::make_shared<const CallModel>(
        sampleCall(QStringLiteral("in"), QStringLiteral("u-vera"), me, QStringLiteral("ringing"), QStringLiteral("video"), currentInstant()));
    // Has the id of the active row h2 in the history, so the banner and that row name one call.
    const auto active = std::make_shared<const CallModel>(
        sampleCall(QStringLiteral("h2"), QStringLiteral("u-vera"), me, QStringLiteral("active"), QStringLiteral("audio"), currentInstant()));

    struct Size {
        const char* name;
        int w;
        int h;
    };
    for (const bool dark : {true, false}) {
        for (const Size size : {Size{"wide", 1100, 700}, Size{"narrow", 390, 760}}) {
            // Declared before the component and the window, so it is destroyed after them; both
            // need a living engine.
            QQmlEngine engine;
            engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
            QQmlComponent component(&engine);
            // The text comes from the string above; the URL only serves as the base for relative
            // names and appears in error messages.
            component.setData(scene, QUrl(QStringLiteral("qrc:/screens/CallScreens.qml")));
            // The round before ended with a held active call; without this its banner would lie
            // over the next plain history picture.
            LiveCallsTestAccess::hold(state, nullptr, nullptr);
            std::unique_ptr<QQuickWindow> window(qobject_cast<QQuickWindow*>(component.createWithInitialProperties(
                {{QStringLiteral("darkTheme"), dark},
                 {QStringLiteral("appState"), QVariant::fromValue(static_cast<QObject*>(&state))},
                 {QStringLiteral("w"), size.w},
                 {QStringLiteral("h"), size.h}})));
            if (!window)
                qFatal("%s", qPrintable(component.errorString()));
            (void)QTest::qWaitForWindowExposed(window.get());
            // Qt Quick gives items active focus only in an active window, and the focus picture
            // depends on that.
            window->requestActivate();
            (void)QTest::qWaitForWindowActive(window.get());
            // For the dark theme and the wide size this gives "-dark-wide.png", so the first file
            // is calls-history-dark-wide.png.
            const QString suffix = QStringLiteral("-%1-%2.png").arg(dark ? "dark" : "light", size.name);
            QTest::qWait(300);
            window->grabWindow().save(dir + QStringLiteral("/calls-history") + suffix);
            LiveCallsTestAccess::hold(state, incoming, active);
            QTest::qWait(200);
            window->grabWindow().save(dir + QStringLiteral("/calls-incoming") + suffix);
            // The keyboard on the accept button shows its focus ring and tooltip.
            QTest::keyClick(window.get(), Qt::Key_Tab);
            QTest::qWait(100);
            window->grabWindow().save(dir + QStringLiteral("/calls-incoming-focus") + suffix);
            // Dropping only the incoming call leaves the active one alone for the last picture.
            LiveCallsTestAccess::hold(state, nullptr, active);
            QTest::qWait(200);
            window->grabWindow().save(dir + QStringLiteral("/calls-active") + suffix);
        }
    }
    LiveCallsTestAccess::hold(state, nullptr, nullptr);
    return 0;
}
