// Renders "Новый чат" (with results and finding nobody), "Новая группа" and the message
// search with results, of a demo account on the development service, on both themes, wide
// and at a phone's width:
//   search_sheets_screenshots OUTPUT_DIR
// Run it under Xvfb. Not a test.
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

// Builds one window per picture around the real sheets, types into the sheet and saves what the
// window shows as a PNG. main() sets up a demo world with people to find, then calls render() for
// each sheet, theme and width, 16 pictures in all, stopping at the first failure. The QML engine
// and Alice's state are shared by the pictures, while the window is made anew each time. render()
// relies on fixed waits, as nothing here watches for a search to finish.
Q_IMPORT_QML_PLUGIN(Tavelin_UiPlugin)
Q_IMPORT_QML_PLUGIN(Tavelin_LiveMessengerPlugin)

using namespace tavelin;
using namespace tavelin::testsupport;

namespace {

// Theme belongs to the engine, which outlives each window, so every window sets the dark flag
// anew. The object names are what render() looks the sheets up by.
const char* windowSource = R"(
import QtQuick
import Tavelin.Ui
import Tavelin.LiveMessenger
Window {
  id: win
  property var appState
  property string chatId
  property bool darkTheme
  Component.onCompleted: Theme.dark = darkTheme
  color: Theme.colors.background
  OverlayHost {
    anchors.fill: parent
    home: Component {
      Item {
        QuenText { x: 24; y: 24; text: "Чаты"; size: 22; weight: 700 }
        UserSearchSheet { objectName: "users"; state: win.appState }
        GroupCreateSheet { objectName: "group"; state: win.appState }
        MessageSearchSheet { objectName: "messages"; state: win.appState; chatId: win.chatId }
      }
    }
  }
}
)";

void type(QQuickWindow* window, const QString& text)
{
    for (const QChar c : text)
        QTest::sendKeyEvent(QTest::Click, window, Qt::Key_unknown, QString(c), Qt::NoModifier);
}

// `shot` is the sheet's object name, or "users-none" for a search that finds nobody.
int render(QQmlEngine& engine, AppState& state, const QString& chatId, const QString& out, const QString& shot,
           bool dark, bool narrow)
{
    const QSize size = narrow ? QSize(390, 780) : QSize(1100, 760);
    QQmlComponent component(&engine);
    component.setData(QByteArray(windowSource), QUrl(QStringLiteral("qrc:/shots/Window.qml")));
    // These values are in place before Component.onCompleted runs, so the theme copies the wanted
    // darkTheme and not its default.
    std::unique_ptr<QObject> object(component.createWithInitialProperties(
        {{QStringLiteral("appState"), QVariant::fromValue(static_cast<QObject*>(&state))},
         {QStringLiteral("chatId"), chatId},
         {QStringLiteral("darkTheme"), dark},
         {QStringLiteral("width"), size.width()},
         {QStringLiteral("height"), size.height()}}));
    auto* window = qobject_cast<QQuickWindow*>(object.get());
    if (!window) {
        std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
        return 1;
    }
    window->show();
    window->requestActivate();
    (void)QTest::qWaitForWindowExposed(window);
    QTest::qWait(300);
    // users-none gives users and the other names stay as they are, so two shots share one sheet.
    const QString sheetName = shot.section(QLatin1Char('-'), 0, 0);
    QObject* sheet = window->findChild<QObject*>(sheetName);
    if (!sheet)
        return 1;
    QMetaObject::invokeMethod(sheet, "open");
    QTest::qWait(500);
    // Tested before the sheet name, because users-none also has users as its sheet name.
    if (shot == QLatin1String("users-none")) {
        type(window, QStringLiteral("zzqq"));
    } else if (sheetName == QLatin1String("users")) {
        type(window, QStringLiteral("mar"));
    } else if (sheetName == QLatin1String("messages")) {
        type(window, QStringLiteral("Привет"));
    } else {
        type(window, QStringLiteral("Походы выходного дня"));
        QTest::keyClick(window, Qt::Key_Tab);
        type(window, QStringLiteral("Собираемся по субботам, маршруты и снаряжение"));
        // People are chosen through the view model, without walking the list: the first two
        // candidates, or fewer if there are fewer.
        QObject* model = sheet->property("viewModel").value<QObject*>();
        const QVariantList candidates = model->property("candidates").toList();
        for (int i = 0; i < candidates.size() && i < 2; ++i)
            QMetaObject::invokeMethod(model, "toggle", Q_ARG(QString, candidates.at(i).toMap().value("id").toString()));
        QTest::keyClick(window, Qt::Key_Tab);
    }
    QTest::qWait(1400); // the debounce, the answer and the pictures
    // For example /tmp/sheets-shots/users-none-dark-narrow.png; shot, theme and width together
    // keep the 16 names apart.
    const QString path = out + QLatin1Char('/') + shot + (dark ? QStringLiteral("-dark") : QStringLiteral("-light"))
        + (narrow ? QStringLiteral("-narrow") : QStringLiteral("-wide")) + QStringLiteral(".png");
    window->grabWindow().save(path);
    std::printf("%s\n", qPrintable(path));
    // The window goes before the next one is made, and pending events are handled in between.
    object.reset();
    QCoreApplication::processEvents();
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    registerFonts();
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("/tmp/sheets-shots");
    QDir().mkpath(out);

    LiveWorld world({"--demo"});
    // All three usernames begin with mar, the text render() types for the users shot.
    for (const char* name : {"marina_sokolova", "mark_lebedev", "maria_ivanova"})
        world.registerUser(QStringLiteral("%1@shots.test").arg(QLatin1String(name)), QString::fromLatin1(name));
    auto me = world.device(QStringLiteral("alice"), QStringLiteral("alice@demo.tavelin.test"));
    QString group;
    // The group's id becomes the chat the message search runs in; with no such title it stays
    // empty.
    for (const ChatPtr& chat : me->chats()) {
        if (chat->title == QStringLiteral("Команда Tavelin"))
            group = chat->id;
    }
    // Alice's first contacts, so that the group sheet has people to offer.
    for (const QString& username : {QStringLiteral("boris"), QStringLiteral("vera"), QStringLiteral("gleb")}) {
        // A search may return more than the person asked for, so only an exact username becomes a
        // contact.
        for (const PublicUser& user : finish(me->searchUsers(username))) {
            if (user.username == username)
                finish(me->addContact(user.id));
        }
    }

    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    // The engine takes ownership of the provider, which works on Alice's state; declaring the
    // engine after me means it is destroyed first.
    engine.addImageProvider(QString::fromLatin1(MediaImageProvider::kId), new MediaImageProvider(*me));
    for (const QString& sheet : {QStringLiteral("users"), QStringLiteral("users-none"), QStringLiteral("group"),
                                 QStringLiteral("messages")}) {
        for (bool dark : {true, false}) {
            for (bool narrow : {false, true}) {
                if (render(engine, *me, group, out, sheet, dark, narrow) != 0)
                    return 1;
            }
        }
    }
    LiveWorld::retire(*me);
    return 0;
}
