// Renders the screens in their main states to PNG files for a person to look at:
//   ui_screenshots OUTPUT_DIR
// Run it under Xvfb so that shadows and blur are drawn. Not a test: it asserts nothing.
#include "fake_bridge.h"
#include "ui/app/fonts.h"

#include <QDir>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <functional>

Q_IMPORT_QML_PLUGIN(Tavelin_UiPlugin)

using namespace tavelin;
using Screen = AppBridge::Screen;

namespace {

QQuickItem* findIn(QQuickItem* item, const QString& name)
{
    if (!item)
        return nullptr;
    if (item->objectName() == name && item->isVisible())
        return item;
    const auto children = item->childItems();
    for (auto it = children.rbegin(); it != children.rend(); ++it)
        if (auto* found = findIn(*it, name))
            return found;
    return nullptr;
}

struct Shooter {
    QQmlEngine engine;
    QString dir;
    testing::FakeBridge bridge;
    std::unique_ptr<QQuickWindow> window;

    void open(int width, int height, const QByteArray& body)
    {
        window.reset();
        QQmlComponent component(&engine);
        component.setData("import QtQuick\nimport Tavelin.Ui\nWindow { id: win; visible: true; width: "
                              + QByteArray::number(width) + "; height: " + QByteArray::number(height)
                              + "; color: Theme.colors.background\n required property var testBridge\n" + body + "\n}",
                          QUrl(QStringLiteral("qrc:/screens/Window.qml")));
        QObject* object = component.createWithInitialProperties(
            {{QStringLiteral("testBridge"), QVariant::fromValue<QObject*>(&bridge)}});
        if (!object)
            qFatal("%s", qPrintable(component.errorString()));
        window.reset(qobject_cast<QQuickWindow*>(object));
        (void)QTest::qWaitForWindowExposed(window.get());
        QTest::qWait(300);
    }
    void app(int width, int height)
    {
        open(width, height, R"(
            TavelinApp { objectName: "app"; anchors.fill: parent; bridge: win.testBridge }
            Component { id: editProfile; EditProfile { backend: win.testBridge } }
            function openEditor() { Quen.openPage(editProfile, {}) }
        )");
    }
    QQuickItem* item(const char* name) { return findIn(window->contentItem(), QString::fromLatin1(name)); }
    QObject* authModel() { return item("authPage")->property("model").value<QObject*>(); }
    void type(const char* field, const QString& text)
    {
        if (auto* f = item(field))
            findIn(f, QStringLiteral("quenFieldInput"))->setProperty("text", text);
    }
    void shoot(const QString& name, int waitMs = 450)
    {
        QTest::qWait(waitMs);
        window->grabWindow().save(dir + u'/' + name + QStringLiteral(".png"));
    }
};

RootLook look(bool dark, QRgb accent)
{
    RootLook l = testing::FakeBridge::defaultLook();
    l.dark = dark;
    l.accent = QColor::fromRgba(accent);
    return l;
}

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    registerFonts();
    Shooter s;
    s.engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    s.dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath();
    QDir().mkpath(s.dir);
    s.bridge.backend.onRequest = [](const auto&) { return std::optional<Json>(Json{{"retryAfterSeconds", 42}}); };
    s.bridge.backend.profileValue = Json{{"email", "anna@example.org"}, {"displayName", "Анна Смирнова"},
                                         {"username", "anna_s"}, {"bio", "Дизайнер интерфейсов"}};

    s.open(1100, 720, "SplashPage { anchors.fill: parent }");
    s.shoot(QStringLiteral("01-splash"));

    for (const auto& [dark, accent, suffix] :
         {std::tuple{true, QRgb(0xFF2AABEE), QStringLiteral("dark")}, std::tuple{false, QRgb(0xFF2AABEE), QStringLiteral("light")},
          std::tuple{true, QRgb(0xFFF97316), QStringLiteral("orange")}}) {
        s.bridge.setState(true, Screen::SignIn, {}, false, look(dark, accent));
        s.app(1100, 720);
        s.shoot(QStringLiteral("02-signin-wide-") + suffix);
        s.type("emailField", QStringLiteral("anna@"));
        QMetaObject::invokeMethod(s.authModel(), "submit");
        s.shoot(QStringLiteral("03-signin-error-") + suffix);
        s.type("emailField", QStringLiteral("anna@example.org"));
        QMetaObject::invokeMethod(s.authModel(), "submit");
        s.type("codeField", QStringLiteral("1234"));
        s.shoot(QStringLiteral("04-code-wide-") + suffix);

        s.app(400, 820);
        s.shoot(QStringLiteral("05-signin-narrow-") + suffix);
        s.type("emailField", QStringLiteral("anna@example.org"));
        QMetaObject::invokeMethod(s.authModel(), "submit");
        s.shoot(QStringLiteral("06-code-narrow-") + suffix);

        s.bridge.setState(true, Screen::Registration, {}, false, look(dark, accent));
        s.app(1100, 760);
        s.shoot(QStringLiteral("07-registration-wide-") + suffix);
        QMetaObject::invokeMethod(s.item("registrationPage")->property("model").value<QObject*>(), "save");
        s.shoot(QStringLiteral("08-registration-errors-") + suffix);
        s.app(400, 900);
        s.type("firstNameField", QStringLiteral("Анна"));
        s.shoot(QStringLiteral("09-registration-narrow-") + suffix);

        s.bridge.setState(true, Screen::Home, QStringLiteral("Анна Смирнова"), false, look(dark, accent));
        s.app(1100, 720);
        s.shoot(QStringLiteral("10-home-") + suffix);
        QMetaObject::invokeMethod(s.window.get(), "openEditor");
        s.shoot(QStringLiteral("11-edit-profile-panel-") + suffix);
        s.app(420, 820);
        QMetaObject::invokeMethod(s.window.get(), "openEditor");
        s.shoot(QStringLiteral("12-edit-profile-page-") + suffix, 700);
        // A window too short for the form: scrolled part-way, the pointer over the scroll bar.
        s.app(420, 480);
        QMetaObject::invokeMethod(s.window.get(), "openEditor");
        QTest::qWait(700);
        if (QQuickItem* handle = s.item("scrollHandle")) {
            handle->parentItem()->parentItem()->setProperty("contentY", 120);
            QTest::mouseMove(s.window.get(), QPoint(200, 300));
            QTest::mouseMove(s.window.get(), QPoint(414, 300));
        }
        s.shoot(QStringLiteral("12-edit-profile-scrolled-") + suffix);

        s.app(1100, 720);
        QMetaObject::invokeMethod(s.item("app")->property("host").value<QObject*>(), "showNotice",
                                  Q_ARG(QVariant, QStringLiteral("Ссылка скопирована")));
        s.shoot(QStringLiteral("13-notice-") + suffix);
        QMetaObject::invokeMethod(s.item("signOutButton"), "clicked");
        s.shoot(QStringLiteral("14-dialog-") + suffix);
    }
    s.bridge.setState(true, Screen::Home, QStringLiteral("Админ"), true, look(true, 0xFF2AABEE));
    s.app(1100, 720);
    s.shoot(QStringLiteral("15-admin-notice"));

    // Pictures clipped to circles at several sizes, next to initials and a tinted icon.
    s.open(520, 200, R"(
        Row {
            anchors.centerIn: parent
            spacing: 24
            UserAvatar { name: "Анна"; avatarUrl: "qrc:/qt/qml/Tavelin/Ui/assets/branding/tavelin_icon.png"; radius_: 48; online: true }
            UserAvatar { name: "Анна"; avatarUrl: "qrc:/qt/qml/Tavelin/Ui/assets/branding/tavelin_icon.png"; radius_: 20 }
            UserAvatar { name: "Борис Петров"; radius_: 32 }
            SymbolIcon { name: "photo_camera"; size: 40; color: "#F97316" }
            SymbolIcon { name: "logout"; size: 40; color: Qt.rgba(1, 1, 1, 0.5) }
        }
    )");
    s.shoot(QStringLiteral("16-avatars"));
    return 0;
}
