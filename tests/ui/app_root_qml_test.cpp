#include "fake_bridge.h"
#include "qml_fixture.h"

#include <QImage>
#include <QTemporaryDir>

namespace tavelin {
namespace {

using testing::FakeBridge;
using Screen = AppBridge::Screen;

class AppRoot : public testing::QmlFixture {
protected:
    QQuickWindow* showApp(int width = 1000, int height = 700)
    {
        return show(R"(
            id: win
            required property var testBridge
            TavelinApp { objectName: "app"; anchors.fill: parent; bridge: win.testBridge }
            Component { id: editProfile; EditProfile { backend: win.testBridge } }
            function openEditor() { Quen.openPage(editProfile, {}) }
            function openPlain(panel) { Quen.openPage(editProfile, {}, panel) }
        )",
                    width, height, {{QStringLiteral("testBridge"), QVariant::fromValue<QObject*>(&bridge)}});
    }
    QQuickItem* host() { return find("app")->property("host").value<QQuickItem*>(); }
    void typeInto(const char* fieldName, const QString& text)
    {
        QQuickItem* field = find(fieldName);
        ASSERT_NE(field, nullptr) << fieldName;
        auto* input = findIn(field, QStringLiteral("quenFieldInput"));
        ASSERT_NE(input, nullptr);
        input->setProperty("text", text);
    }
    // The AuthPage on top: the last pushed one, or the home screen.
    QQuickItem* topAuthPage()
    {
        QQuickItem* top = nullptr;
        std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
            if (item->objectName() == QStringLiteral("authPage") && item->isVisible())
                top = item;
            for (QQuickItem* child : item->childItems())
                walk(child);
        };
        walk(window->contentItem());
        return top;
    }

    FakeBridge bridge;
};

TEST_F(AppRoot, HomeScreenFollowsTheSession)
{
    bridge.show(Screen::SignIn);
    ASSERT_TRUE(showApp());
    EXPECT_NE(find("authPage"), nullptr);
    bridge.show(Screen::Registration);
    settle();
    EXPECT_NE(find("registrationPage"), nullptr);
    EXPECT_EQ(find("authPage"), nullptr);
    bridge.show(Screen::Home, QStringLiteral("Анна Ли"));
    settle();
    ASSERT_NE(find("homeShell"), nullptr);
    // The signed-in home is the messenger, on its chats section.
    ASSERT_NE(find("liveMessenger"), nullptr);
    EXPECT_EQ(find("liveMessenger")->property("shell").value<QObject*>()->property("section").toInt(), 0);
    bridge.show(Screen::SignIn);
    settle();
    EXPECT_NE(find("authPage"), nullptr);
    EXPECT_EQ(find("homeShell"), nullptr);
}

TEST_F(AppRoot, HomeShowsTheUsersPicture)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("me.png"));
    QImage picture(40, 40, QImage::Format_RGB32);
    picture.fill(Qt::red);
    ASSERT_TRUE(picture.save(path));
    bridge.show(Screen::Home, QStringLiteral("Анна"));
    ASSERT_TRUE(showApp());
    // The settings section's header shows who is signed in, beside the sign-out.
    ASSERT_NE(find("liveMessenger"), nullptr);
    find("liveMessenger")->property("shell").value<QObject*>()->setProperty("section", 3);
    settle();
    QQuickItem* avatar = find("homeAvatar");
    ASSERT_NE(avatar, nullptr);
    EXPECT_FALSE(avatar->property("pictureShown").toBool()) << "no picture: the initials";
    bridge.setAvatarSource(QUrl::fromLocalFile(path));
    EXPECT_TRUE(QTest::qWaitFor([&] { return avatar->property("pictureShown").toBool(); }, 3000));
}

TEST_F(AppRoot, FontSizeScalesAllTextAndThemeFollowsAtOnce)
{
    bridge.show(Screen::SignIn);
    ASSERT_TRUE(showApp());
    auto* title = find("authTitle");
    const qreal base = title->property("font").value<QFont>().pixelSize();
    RootLook look = FakeBridge::defaultLook();
    look.textScale = 21.0 / 14.0;
    look.dark = false;
    look.accent = QColor::fromRgba(0xFF22C55E);
    bridge.show(Screen::SignIn, {}, false, look);
    EXPECT_EQ(title->property("font").value<QFont>().pixelSize(), qRound(base * 1.5));
    QObject* theme = engine.singletonInstance<QObject*>(qmlTypeId("Tavelin.Ui", 1, 0, "Theme"));
    ASSERT_NE(theme, nullptr);
    EXPECT_FALSE(theme->property("dark").toBool());
    EXPECT_EQ(theme->property("colors").toMap().value(QStringLiteral("primary")).value<QColor>().rgba(), 0xFF22C55Eu);
}

TEST_F(AppRoot, BackgroundPictureWithOpacityAndShade)
{
    RootLook look = FakeBridge::defaultLook();
    look.transparentBackground = true;
    look.backgroundSource = QUrl(QStringLiteral("file:///nonexistent/bg.png"));
    look.backgroundOpacity = 0.1;
    look.backgroundShade = 0.8;
    bridge.show(Screen::SignIn, {}, false, look);
    ASSERT_TRUE(showApp());
    EXPECT_TRUE(find("appBackgroundPicture")->isVisible());
    EXPECT_DOUBLE_EQ(find("appBackgroundPicture")->opacity(), 0.1);
    EXPECT_DOUBLE_EQ(find("appBackgroundShade")->opacity(), 0.8);
    // The page itself lets the picture through.
    EXPECT_EQ(find("authPage")->property("color").value<QColor>().alpha(), 0);
}

TEST_F(AppRoot, ProfileEditorIsASidePanelFrom850Pixels)
{
    for (const int width : {849, 850}) {
        bridge.show(Screen::Home, QStringLiteral("Анна"));
        ASSERT_TRUE(showApp(width));
        call(window.get(), "openEditor");
        const bool wide = width >= 850;
        EXPECT_EQ(host()->property("panelCount").toInt(), wide ? 1 : 0) << width;
        EXPECT_EQ(host()->property("pageDepth").toInt(), wide ? 0 : 1) << width;
        if (wide) {
            auto* slot = find("panelSlot");
            ASSERT_NE(slot, nullptr);
            EXPECT_EQ(slot->width(), 400);
            (void)QTest::qWaitFor([&] { return slot->opacity() >= 1.0; }, 2000);
            EXPECT_NEAR(slot->x() + slot->width(), width, 0.5);
            EXPECT_EQ(slot->y(), 20);
            clickAt(QPointF(10, 300)); // the barrier closes it
            (void)QTest::qWaitFor([&] { return host()->property("panelCount").toInt() == 0; }, 2000);
            EXPECT_EQ(host()->property("panelCount").toInt(), 0);
        }
    }
}

TEST_F(AppRoot, WithoutMotionPagesOpenWithoutTransition)
{
    RootLook look = FakeBridge::defaultLook();
    look.animations = false;
    bridge.show(Screen::Home, QStringLiteral("Анна"), false, look);
    ASSERT_TRUE(showApp(600));
    call(window.get(), "openEditor");
    auto* pages = find("pages");
    EXPECT_FALSE(pages->property("busy").toBool());
    EXPECT_EQ(pages->property("depth").toInt(), 1);
    EXPECT_EQ(host()->property("pushDuration").toInt(), 0);
}

TEST_F(AppRoot, AdministratorNoticeOncePerShell)
{
    bridge.show(Screen::Home, QStringLiteral("Анна"), false);
    ASSERT_TRUE(showApp());
    QTest::qWait(50);
    EXPECT_EQ(host()->property("dialogCount").toInt(), 0);

    bridge.show(Screen::SignIn);
    bridge.show(Screen::Home, QStringLiteral("Админ"), true);
    (void)QTest::qWaitFor([&] { return host()->property("dialogCount").toInt() == 1; }, 2000);
    ASSERT_EQ(host()->property("dialogCount").toInt(), 1);
    EXPECT_EQ(find("dialogTitle")->property("text").toString(), QStringLiteral("Добро пожаловать, мошенник"));
    clickAt(QPointF(5, 5));
    (void)QTest::qWaitFor([&] { return host()->property("dialogCount").toInt() == 0; }, 2000);
    bridge.show(Screen::Home, QStringLiteral("Админ"), true); // the same shell: no second notice
    QTest::qWait(50);
    EXPECT_EQ(host()->property("dialogCount").toInt(), 0);
}

TEST_F(AppRoot, SignInFlowThroughTheScreen)
{
    bridge.show(Screen::SignIn);
    ASSERT_TRUE(showApp(1000));
    typeInto("emailField", QStringLiteral("ann@"));
    clickItem(find("mainButton"));
    EXPECT_TRUE(find("authError")->isVisible());
    EXPECT_EQ(find("authError")->property("text").toString(), QStringLiteral("Введите корректный email."));

    typeInto("emailField", QStringLiteral(" ann@example.org "));
    clickItem(find("mainButton"));
    (void)QTest::qWaitFor([&] { return find("codeField")->isVisible(); }, 2000);
    EXPECT_TRUE(find("codeField")->isVisible());
    EXPECT_FALSE(find("emailField")->isVisible());
    EXPECT_EQ(find("authSubtitle")->property("text").toString(), QStringLiteral("Код отправлен на ann@example.org"));
    EXPECT_EQ(find("resendButton")->property("text").toString(), QStringLiteral("Отправить повторно через 60 с"));
    typeInto("codeField", QStringLiteral("12ab3456789"));
    EXPECT_EQ(findIn(find("codeField"), QStringLiteral("quenFieldInput"))->property("text").toString(),
              QStringLiteral("123456"));
}

TEST_F(AppRoot, ModeLinkOpensTheOtherModeAndVerificationClosesPushedPages)
{
    bridge.show(Screen::SignIn);
    ASSERT_TRUE(showApp(1000));
    clickItem(find("modeLink"));
    (void)QTest::qWaitFor([&] { return !find("pages")->property("busy").toBool(); }, 2000);
    EXPECT_EQ(host()->property("pageDepth").toInt(), 1);
    QQuickItem* pushed = topAuthPage();
    ASSERT_NE(pushed, nullptr);
    EXPECT_EQ(findIn(pushed, QStringLiteral("authTitle"))->property("text").toString(), QStringLiteral("Регистрация"));
    EXPECT_EQ(findIn(pushed, QStringLiteral("modeLink"))->property("text").toString(),
              QStringLiteral("Уже есть аккаунт? Войти"));

    auto* model = pushed->property("model").value<QObject*>();
    ASSERT_NE(model, nullptr);
    model->setProperty("email", QStringLiteral("ann@example.org"));
    QMetaObject::invokeMethod(model, "submit");
    (void)QTest::qWaitFor([&] { return model->property("sent").toBool(); }, 2000);
    model->setProperty("code", QStringLiteral("123456"));
    QMetaObject::invokeMethod(model, "submit");
    (void)QTest::qWaitFor([&] { return host()->property("pageDepth").toInt() == 0; }, 2000);
    EXPECT_EQ(host()->property("pageDepth").toInt(), 0);
    EXPECT_EQ(bridge.backend.count(QStringLiteral("verify")), 1);
}

} // namespace
} // namespace tavelin

namespace tavelin {
namespace {

TEST_F(AppRoot, AFullPageClosesWithItsBackButton)
{
    bridge.show(Screen::Home, QStringLiteral("Анна"));
    ASSERT_TRUE(showApp(600));
    call(window.get(), "openEditor");
    (void)QTest::qWaitFor([&] { return !find("pages")->property("busy").toBool(); }, 2000);
    ASSERT_EQ(host()->property("pageDepth").toInt(), 1);
    auto* page = find("pages")->property("currentItem").value<QQuickItem*>();
    ASSERT_NE(page, nullptr);
    clickItem(findIn(page, QStringLiteral("backButton")));
    (void)QTest::qWaitFor([&] { return host()->property("pageDepth").toInt() == 0; }, 2000);
    EXPECT_EQ(host()->property("pageDepth").toInt(), 0);
}

// The application's own window: the splash until the state is initialised, then the root.
class AppWindow : public AppRoot {
protected:
    ~AppWindow() override { window.reset(); } // before the bridge it binds to goes
    QQuickWindow* loadMain()
    {
        component = std::make_unique<QQmlComponent>(&engine, QUrl(QStringLiteral("qrc:/qt/qml/Tavelin/Ui/qml/app/Main.qml")));
        if (!component->isReady()) {
            ADD_FAILURE() << component->errorString().toStdString();
            return nullptr;
        }
        window.reset(qobject_cast<QQuickWindow*>(
            component->createWithInitialProperties({{QStringLiteral("bridge"), QVariant::fromValue<QObject*>(&bridge)}})));
        if (!window) {
            ADD_FAILURE() << component->errorString().toStdString();
            return nullptr;
        }
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        return window.get();
    }
    QObject* theme() { return engine.singletonInstance<QObject*>(qmlTypeId("Tavelin.Ui", 1, 0, "Theme")); }
};

TEST_F(AppWindow, SplashUntilInitialisedThenTheRootWithTheBridge)
{
    ASSERT_TRUE(loadMain());
    ASSERT_NE(find("splashPage"), nullptr);
    EXPECT_TRUE(find("splashPage")->isVisible());
    EXPECT_EQ(find("tavelinApp"), nullptr);
    EXPECT_TRUE(theme()->property("dark").toBool()) << "the splash is always dark";

    RootLook look = FakeBridge::defaultLook();
    look.dark = false;
    bridge.show(Screen::SignIn, {}, false, look);
    ASSERT_TRUE(QTest::qWaitFor([&] { return find("authPage") != nullptr; }, 3000));
    settle();
    EXPECT_EQ(find("splashPage"), nullptr);
    ASSERT_NE(find("tavelinApp"), nullptr);
    EXPECT_EQ(find("tavelinApp")->property("bridge").value<QObject*>(), &bridge);
    EXPECT_FALSE(theme()->property("dark").toBool()) << "the chosen theme once the splash is gone";

    bridge.show(Screen::Home, QStringLiteral("Анна"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return find("liveMessenger") != nullptr; }, 3000));
}

TEST_F(AppWindow, AnInitialisedStateOpensWithoutTheSplash)
{
    bridge.show(Screen::SignIn);
    ASSERT_TRUE(loadMain());
    EXPECT_EQ(find("splashPage"), nullptr);
    EXPECT_NE(find("authPage"), nullptr);
}

} // namespace
} // namespace tavelin
