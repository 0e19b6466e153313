// The application's screens over the real AppState and its bridge, against the development
// service over TLS, with secrets in the session keyring: what a user of the shipped app meets.
#include "platform/memory_secure_store.h"
#include "platform/secret_service_store.h"
#include "qml_fixture.h"
#include "state/app_state.h"
#include "state/directory_live_user.h"
#include "state/keyring_corner.h"
#include "state/prefixed_secure_store.h"
#include "state/wait.h"
#include "support/devserver_fixture.h"
#include "ui/app/app_state_bridge.h"
#include "ui/app/media_image_provider.h"
#include "ui/registration/edit_profile_view_model.h"
#include "ui/registration/registration_view_model.h"

#include <QBuffer>
#include <QDeadlineTimer>
#include <QFile>
#include <QImage>
#include <QSettings>
#include <QTemporaryDir>
#include <QUuid>

#include <functional>

namespace tavelin {
namespace {

using testsupport::finish;
using testsupport::PrefixedSecureStore;
using Screen = AppBridge::Screen;

class LiveApp : public testing::QmlFixture {
protected:
    void SetUp() override
    {
        store = testsupport::keyringCornerForTest();
        launch();
    }

    void TearDown() override
    {
        window.reset(); // before the bridge it binds to goes
        settle();
        bridge.reset();
        state.reset();
        if (!store)
            return;
        const auto left = finish(store->readAll());
        for (auto it = left.cbegin(); it != left.cend(); ++it)
            finish(store->remove(it.key()));
    }

    // A fresh AppState and bridge over the same keyring corner and preferences: the next start.
    void launch()
    {
        window.reset();
        settle();
        bridge.reset();
        state.reset();
        AppStateOptions options;
        options.apiBaseUrl = QUrl(QString::fromStdString(server.baseUrl()));
        options.extraCaFile = QString::fromStdString(server.caFile());
        options.secureStore = std::make_unique<PrefixedSecureStore>(store, QString());
        options.openPreferences = [path = dir.filePath(QStringLiteral("preferences.conf"))] {
            return std::make_unique<QSettings>(path, QSettings::NativeFormat);
        };
        state = std::make_unique<AppState>(std::move(options));
        bridge = std::make_unique<AppStateBridge>(*state);
        engine.removeImageProvider(QLatin1String(MediaImageProvider::kId));
        engine.addImageProvider(QLatin1String(MediaImageProvider::kId), new MediaImageProvider(*state));
        if (beforeStart)
            beforeStart();
        finish(state->initialize());
    }

    // Lets the state finish what it started before it goes, as the app does before it quits.
    void settle()
    {
        QDeadlineTimer deadline(20000);
        while (state && !state->isIdle() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QmlFixture::settle();
    }

    QString codeFor(const QString& email) { return QString::fromStdString(server.latestCode(email.toStdString())); }

    // An account that already has a user name, signed out again.
    void createAccount(const QString& email, const QString& username)
    {
        Json body = Json::object();
        body["email"] = email.toStdString();
        finish(state->request(QStringLiteral("POST"), QStringLiteral("/auth/email/request-code"), body));
        ASSERT_TRUE(finish(state->verify(email, codeFor(email))));
        finish(state->saveProfile(QStringLiteral("Борис"), username, QString(), std::nullopt, false));
        settle();
        finish(state->logout());
        settle();
    }

    QQuickWindow* showApp(int width, int height = 760)
    {
        QQuickWindow* shown = show(R"(
            id: win
            required property var testBridge
            TavelinApp { objectName: "app"; anchors.fill: parent; bridge: win.testBridge }
        )",
                    width, height, {{QStringLiteral("testBridge"), QVariant::fromValue<QObject*>(bridge.get())}});
        if (shown) {
            shown->requestActivate();
            EXPECT_TRUE(QTest::qWaitForWindowActive(shown));
        }
        return shown;
    }
    QQuickItem* host() { return find("app")->property("host").value<QQuickItem*>(); }

    // Every sign-in page still in the window, shown or not.
    std::vector<QQuickItem*> authPages()
    {
        std::vector<QQuickItem*> found;
        std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
            if (item->objectName() == QStringLiteral("authPage"))
                found.push_back(item);
            for (QQuickItem* child : item->childItems())
                walk(child);
        };
        walk(window->contentItem());
        return found;
    }
    static QQuickItem* inputOf(QQuickItem* field)
    {
        return field ? findIn(field, QStringLiteral("quenFieldInput")) : nullptr;
    }

    static QByteArray pngBytes()
    {
        QImage image(48, 48, QImage::Format_RGB32);
        image.fill(QColor(0x14, 0xB8, 0xA6));
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        return bytes;
    }

    // What the root was handed at each change of the bridge once the splash could go.
    struct RootMoment {
        Screen screen = Screen::SignIn;
        bool accessToken = false;
        qsizetype chats = 0;
    };
    void watchRoot()
    {
        beforeStart = [this] {
            QObject::connect(bridge.get(), &AppBridge::changed, bridge.get(), [this] {
                if (bridge->initialized())
                    moments.push_back({bridge->screen(), state->accessToken().has_value(),
                                       static_cast<qsizetype>(state->chats().size())});
            });
        };
    }

    DevServer server;
    QTemporaryDir dir;
    std::function<void()> beforeStart;
    std::vector<RootMoment> moments;
    std::shared_ptr<PrefixedSecureStore> store;
    std::unique_ptr<AppState> state;
    std::unique_ptr<AppStateBridge> bridge;
};

// The shipped bridge, not a stand-in: the avatar is stored by the service, the profile saved
// through the state, and both outlast a restart under the session the sign-in created.
TEST_F(LiveApp, RegisterWithAvatarEditTheProfileAndRestart)
{
    const QString email = QStringLiteral("anna.live@example.test");
    Json body = Json::object();
    body["email"] = email.toStdString();
    finish(bridge->request(QStringLiteral("POST"), QStringLiteral("/auth/email/request-code"), body));
    ASSERT_TRUE(finish(bridge->verify(email, codeFor(email))));
    EXPECT_EQ(bridge->screen(), Screen::Registration);

    const QString avatarPath = dir.filePath(QStringLiteral("me.PNG"));
    const QByteArray png = pngBytes();
    {
        QFile file(avatarPath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(png);
    }
    RegistrationViewModel registration;
    registration.setBackend(bridge.get());
    registration.setWide(false);
    finish(registration.chooseAvatarAsync(QUrl::fromLocalFile(avatarPath)));
    ASSERT_EQ(registration.error(), QString());
    const QString avatarUrl = registration.avatarUrl();
    ASSERT_FALSE(avatarUrl.isEmpty());
    registration.setFields(QStringLiteral("Анна"), QStringLiteral("Ли"), QStringLiteral("anna_live"),
                           QStringLiteral("Пишу тесты"));
    finish(registration.saveAsync());
    ASSERT_EQ(registration.error(), QString());
    ASSERT_EQ(registration.firstNameError() + registration.usernameError(), QString());
    EXPECT_EQ(bridge->screen(), Screen::Home);
    EXPECT_EQ(bridge->displayName(), QStringLiteral("Анна Ли"));
    EXPECT_EQ(QString::fromStdString(state->profile().value("avatarUrl", std::string())), avatarUrl);
    EXPECT_EQ(QString::fromStdString(state->profile().value("username", std::string())), QStringLiteral("anna_live"));
    // What the service stored is the picture that was picked.
    EXPECT_EQ(finish(state->downloadAttachmentBytes(avatarUrl, std::nullopt, QString())), png);

    EditProfileViewModel editor;
    editor.setBackend(bridge.get());
    EXPECT_EQ(editor.name(), QStringLiteral("Анна Ли"));
    EXPECT_EQ(editor.avatarUrl(), avatarUrl);
    editor.setFields(QStringLiteral("Анна Смирнова"), QStringLiteral("anna_s"), QStringLiteral("Новое о себе"));
    finish(editor.saveAsync());
    ASSERT_EQ(editor.error(), QString());
    ASSERT_EQ(editor.nameError() + editor.usernameError(), QString());
    EXPECT_EQ(bridge->screen(), Screen::Home);
    EXPECT_EQ(bridge->displayName(), QStringLiteral("Анна Смирнова"));
    // Untouched, the avatar stays as it was.
    EXPECT_EQ(QString::fromStdString(state->profile().value("avatarUrl", std::string())), avatarUrl);

    launch();
    EXPECT_EQ(bridge->screen(), Screen::Home) << "the session outlasts the restart";
    EXPECT_EQ(bridge->displayName(), QStringLiteral("Анна Смирнова"));
    EXPECT_EQ(QString::fromStdString(state->profile().value("bio", std::string())), QStringLiteral("Новое о себе"));
    EXPECT_EQ(QString::fromStdString(state->profile().value("avatarUrl", std::string())), avatarUrl);

    // The home screen shows the picture itself, which only the session may fetch.
    ASSERT_TRUE(showApp(1000));
    // In the settings section's header, beside the sign-out.
    ASSERT_NE(find("liveMessenger"), nullptr);
    find("liveMessenger")->property("shell").value<QObject*>()->setProperty("section", 3);
    settle();
    QQuickItem* avatar = find("homeAvatar");
    ASSERT_NE(avatar, nullptr);
    EXPECT_TRUE(QTest::qWaitFor([&] { return avatar->property("pictureShown").toBool(); }, 10000))
        << "the home screen shows the initials instead of the avatar";
}

// The first path of most new users: the mode link, then the code. The page opened by the link
// must close and leave the screen the session calls for, in a wide and a narrow window.
TEST_F(LiveApp, CodeEnteredOnAPageOpenedByTheModeLinkLeadsOn)
{
    struct Case {
        const char* name;
        int width;
        bool existing;
    };
    const Case cases[] = {{"new-wide", 1000, false}, {"new-narrow", 420, false}, {"old-wide", 1000, true},
                          {"old-narrow", 420, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString email = QStringLiteral("mode.%1@example.test").arg(QString::fromLatin1(c.name));
        if (c.existing) {
            ASSERT_NO_FATAL_FAILURE(
                createAccount(email, QStringLiteral("user_") + QString::fromLatin1(c.name).remove(u'-')));
        }
        ASSERT_EQ(bridge->screen(), Screen::SignIn);
        ASSERT_TRUE(showApp(c.width));

        clickItem(find("modeLink"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return host()->property("pageDepth").toInt() == 1
                                                 && !find("pages")->property("busy").toBool(); }, 3000));
        QQuickItem* pushed = find("pages")->property("currentItem").value<QQuickItem*>();
        ASSERT_NE(pushed, nullptr);
        inputOf(findIn(pushed, QStringLiteral("emailField")))->setProperty("text", email);
        clickItem(findIn(pushed, QStringLiteral("mainButton")));
        QQuickItem* codeField = findIn(pushed, QStringLiteral("codeField"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return codeField->isVisible(); }, 10000));
        inputOf(codeField)->setProperty("text", codeFor(email));
        clickItem(findIn(pushed, QStringLiteral("mainButton")));

        const char* expected = c.existing ? "homeShell" : "registrationPage";
        ASSERT_TRUE(QTest::qWaitFor([&] { return find(expected) && find(expected)->isVisible(); }, 15000))
            << "the screen after the code";
        ASSERT_TRUE(QTest::qWaitFor([&] { return authPages().empty(); }, 3000))
            << "a sign-in page was left behind";
        EXPECT_EQ(host()->property("pageDepth").toInt(), 0);
        QQuickItem* shown = find(expected);
        EXPECT_EQ(shown->width(), c.width);
        EXPECT_TRUE(find("homeLoader")->isVisible());
        EXPECT_EQ(bridge->screen(), c.existing ? Screen::Home : Screen::Registration);
        if (!c.existing) {
            // The keyboard is in the registration's first field, not with the closed page.
            QQuickItem* first = inputOf(find(c.width >= 700 ? "fullNameField" : "firstNameField"));
            EXPECT_TRUE(QTest::qWaitFor([&] { return window->activeFocusItem() == first; }, 3000));
        }

        // Back to the start for the next case.
        window.reset();
        settle();
        finish(state->logout());
        settle();
    }
}

} // namespace
} // namespace tavelin

namespace tavelin {
namespace {

// A signed-in start leaves the splash for the home with the snapshot's chats before the
// service has answered; when the service then refuses the saved session, the home gives way
// to the sign-in page.
TEST_F(LiveApp, ASignedInStartShowsTheCachedHomeAndARefusedSessionThenTheSignIn)
{
    const QString email = QStringLiteral("cached.home@example.test");
    Json body = Json::object();
    body["email"] = email.toStdString();
    finish(state->request(QStringLiteral("POST"), QStringLiteral("/auth/email/request-code"), body));
    ASSERT_TRUE(finish(state->verify(email, codeFor(email))));
    finish(state->saveProfile(QStringLiteral("Зоя"), QStringLiteral("zoya"), QString(), std::nullopt, false));
    {
        testsupport::LiveUser peer(server, QStringLiteral("zoyapeer"));
        const ChatModel chat = finish(state->createDirectChat(peer.id()));
        finish(state->sendText(chat.id, QStringLiteral("Привет")));
        finish(state->loadMessages(chat.id)); // waits for its cache save
    }

    // First an ordinary restart: the cached home, then the service's answers.
    watchRoot();
    launch();
    ASSERT_FALSE(moments.empty());
    EXPECT_EQ(moments.front().screen, Screen::Home);
    EXPECT_FALSE(moments.front().accessToken) << "the splash waited for the service";
    EXPECT_EQ(moments.front().chats, 1);
    EXPECT_EQ(bridge->screen(), Screen::Home);
    EXPECT_TRUE(state->accessToken());

    // Then a start whose saved token was spent elsewhere.
    settle();
    const QString saved = *finish(store->read(QStringLiteral("refreshToken")));
    {
        AppStateOptions options;
        options.apiBaseUrl = QUrl(QString::fromStdString(server.baseUrl()));
        options.extraCaFile = QString::fromStdString(server.caFile());
        AppState elsewhere(std::move(options));
        ASSERT_TRUE(finish(elsewhere.request(QStringLiteral("POST"), QStringLiteral("/auth/refresh"),
                                             Json{{"refreshToken", saved.toStdString()}}, false)));
    }
    moments.clear();
    launch();
    ASSERT_FALSE(moments.empty());
    EXPECT_EQ(moments.front().screen, Screen::Home);
    EXPECT_EQ(moments.front().chats, 1);
    EXPECT_EQ(moments.back().screen, Screen::SignIn);
    EXPECT_EQ(moments.back().chats, 0);
    EXPECT_EQ(bridge->screen(), Screen::SignIn);
}

} // namespace
} // namespace tavelin
