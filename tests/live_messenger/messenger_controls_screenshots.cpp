// Renders the messenger's shared controls (bot badge, floating menus) on both themes to PNG
// files for a person to look at:
//   live_messenger_screenshots OUTPUT_DIR
// Run it under Xvfb so that the shadows and the blur behind the menus are drawn. Not a test.
#include "ui/app/fonts.h"

#include <QDir>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(Tavelin_UiPlugin)
Q_IMPORT_QML_PLUGIN(Tavelin_LiveMessengerPlugin)

namespace {

// A chat-like backdrop (so the blur has something to show), a row of badges in several
// colours, a message menu opened by the keyboard and a small call chooser beside it.
const char* gallery = R"(
import QtQuick
import Tavelin.Ui
import Tavelin.LiveMessenger
Window {
  id: win
  required property bool darkTheme
  Component.onCompleted: Theme.dark = darkTheme
  visible: true
  width: 760; height: 560
  color: Theme.colors.background
  Column {
    x: 24; y: 24; spacing: 14
    Repeater {
      model: ["Анна Смирнова", "Tavelin Bot", "Команда дизайна", "Погода", "Сергей"]
      Rectangle {
        required property string modelData
        required property int index
        width: 712; height: 64; radius: 16
        color: Theme.colors.surface
        border.width: 1; border.color: Theme.colors.divider
        Row {
          x: 16; anchors.verticalCenter: parent.verticalCenter; spacing: 8
          QuenText { text: modelData; size: 15; weight: 600; anchors.verticalCenter: parent.verticalCenter }
          BotBadge {
            anchors.verticalCenter: parent.verticalCenter
            visible: index % 2 === 1
            badgeColor: index === 3 ? "#f97316" : Theme.colors.primary
          }
        }
        QuenText {
          x: 16; y: 38; text: "Последнее сообщение в чате номер " + (index + 1)
          size: 12; color: Theme.muted
        }
      }
    }
  }
  FloatingMenu {
    id: messageMenu
    objectName: "messageMenu"
    title: "Сообщение"
    x: 150; y: 120
    FloatingMenuSurface {
      width: 268
      FloatingActionRow { iconName: "arrow_back"; text: "Ответить" }
      FloatingMenuDivider {}
      FloatingActionRow { iconName: "search"; text: "Переслать" }
      FloatingMenuDivider {}
      FloatingActionRow { iconName: "close"; text: "Копировать" }
      FloatingMenuDivider {}
      FloatingActionRow { iconName: "logout"; text: "Удалить"; destructive: true }
    }
  }
  FloatingMenu {
    id: callMenu
    objectName: "callMenu"
    title: "Звонок"
    x: 470; y: 52
    dim: false
    FloatingMenuSurface {
      width: 246
      FloatingActionRow { iconName: "photo_camera"; text: "Аудиозвонок" }
      FloatingMenuDivider {}
      FloatingActionRow { iconName: "photo_camera"; text: "Видеозвонок" }
    }
  }
}
)";

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    tavelin::registerFonts();
    const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath();
    QDir().mkpath(dir);

    for (const bool dark : {true, false}) {
        QQmlEngine engine;
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        QQmlComponent component(&engine);
        component.setData(gallery, QUrl(QStringLiteral("qrc:/screens/MessengerControls.qml")));
        std::unique_ptr<QQuickWindow> window(
            qobject_cast<QQuickWindow*>(component.createWithInitialProperties({{QStringLiteral("darkTheme"), dark}})));
        if (!window)
            qFatal("%s", qPrintable(component.errorString()));
        (void)QTest::qWaitForWindowExposed(window.get());
        const QString suffix = dark ? QStringLiteral("dark") : QStringLiteral("light");

        QTest::qWait(300);
        window->grabWindow().save(dir + QStringLiteral("/messenger-badges-") + suffix + QStringLiteral(".png"));

        QObject* messageMenu = window->findChild<QObject*>(QStringLiteral("messageMenu"));
        QObject* callMenu = window->findChild<QObject*>(QStringLiteral("callMenu"));
        QMetaObject::invokeMethod(callMenu, "open");
        QMetaObject::invokeMethod(messageMenu, "openFromKeyboard");
        QTest::qWait(400);
        QTest::keyClick(window.get(), Qt::Key_Down); // the focus ring on the second row
        QTest::qWait(200);
        window->grabWindow().save(dir + QStringLiteral("/messenger-menus-") + suffix + QStringLiteral(".png"));
    }
    return 0;
}
