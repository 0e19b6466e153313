// The call screen in an offscreen window, in a real call with another client of the
// development service on real pipelines: what it shows in each state, the controls by keyboard
// and their accessible names. With TAVELIN_SCREENSHOT_DIR set it also writes what it showed.
#include "live_calls/call_client.h"
#include "live_calls/call_session_view_model.h"
#include "ui/qml_fixture.h"

#include <QAccessible>
#include <QSignalSpy>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(Tavelin_LiveCallsPlugin)

namespace tavelin {
namespace {

using testsupport::CallClient;
using testsupport::finish;
using testsupport::LiveUser;

class CallPageTest : public testing::QmlFixture {
protected:
    CallPageTest()
    {
        extraImports = "import Tavelin.LiveCalls\n";
        CallSessionViewModel::setEngineFactory([] { return makeGstMediaEngine(testsupport::loopbackMedia()); });
    }
    ~CallPageTest() override
    {
        window.reset();
        settle();
        CallSessionViewModel::setEngineFactory({});
    }

    static void SetUpTestSuite()
    {
        tavelin::testsupport::keepIdleMediaThreads();
        server = new DevServer({"--ring-timeout-ms", "30000"});
    }
    static void TearDownTestSuite()
    {
        delete server;
        server = nullptr;
    }

    static QString fresh(const char* name)
    {
        static int counter = 0;
        return QString::fromLatin1(name) + QString::number(++counter);
    }

    // Anna calls Boris and sees the call screen at once; Boris answers in C++.
    QQuickWindow* showCall(CallClient& anna, CallClient& boris, const char* kind)
    {
        EXPECT_TRUE(LiveUser::waitUntil([&] { return anna.state().realtimeReady() && boris.state().realtimeReady(); }));
        const ChatModel chat = finish(anna.state().createDirectChat(boris.id()));
        const CallModel call = finish(anna.state().startCall(chat.id, QString::fromLatin1(kind)));
        QQuickWindow* shown = show(R"(
  property var appState
  property string shownCallId
  property int closeRequests: 0
  CallSessionPage {
    objectName: "page"
    anchors.fill: parent
    state: appState
    callId: shownCallId
    onCloseRequested: closeRequests += 1
  }
)",
                                   800, 600,
                                   {{QStringLiteral("appState"), QVariant::fromValue(static_cast<QObject*>(&anna.state()))},
                                    {QStringLiteral("shownCallId"), call.id}});
        EXPECT_TRUE(LiveUser::waitUntil([&] {
            return boris.state().incomingCall() && boris.state().incomingCall()->id == call.id;
        }));
        boris.open(finish(boris.state().answerCall(call.id)));
        return shown;
    }

    CallSessionViewModel* viewModel() const
    {
        return qobject_cast<CallSessionViewModel*>(find("page")->property("viewModel").value<QObject*>());
    }

    static QString accessibleName(QQuickItem* item)
    {
        QAccessibleInterface* face = item ? QAccessible::queryAccessibleInterface(item) : nullptr;
        return face ? face->text(QAccessible::Name) : QString();
    }

    QString focusedName() const { return accessibleName(window->activeFocusItem()); }

    void screenshot(const char* name)
    {
        const QString dir = qEnvironmentVariable("TAVELIN_SCREENSHOT_DIR");
        if (!dir.isEmpty())
            window->grabWindow().save(dir + QLatin1Char('/') + QLatin1String(name) + QStringLiteral(".png"));
    }

    static DevServer* server;
};

DevServer* CallPageTest::server = nullptr;

TEST_F(CallPageTest, AVideoCallShowsTheOtherPictureTheMirroredPreviewAndKeyboardControls)
{
    CallClient anna(*server, fresh("anna"));
    CallClient boris(*server, fresh("boris"));
    ASSERT_TRUE(showCall(anna, boris, "video"));
    CallSessionViewModel* model = viewModel();
    ASSERT_NE(model, nullptr);
    ASSERT_TRUE(LiveUser::waitUntil([&] {
        return model->showVideoGrid() && model->session()->engine().remoteStats(boris.id()).videoFrames > 20
            && boris.receives(anna);
    }, 20000));
    QTest::qWait(300); // the newest frames reach the screen
    EXPECT_TRUE(find("videoGrid")->isVisible());
    EXPECT_FALSE(find("audioCallBody")->isVisible());
    QQuickItem* preview = find("localPreview");
    ASSERT_TRUE(preview->isVisible());
    EXPECT_EQ(preview->width(), 112);
    EXPECT_EQ(preview->height(), 168);
    EXPECT_EQ(preview->x(), 800 - 16 - 112);
    EXPECT_EQ(preview->y(), 16);
    ASSERT_NE(find("remoteVideo"), nullptr);
    screenshot("call-video");

    // Reading order from the keyboard: mute, camera, hang-up, then collapse; names as labels.
    EXPECT_EQ(focusedName(), QStringLiteral("Выключить микрофон"));
    QTest::keyClick(window.get(), Qt::Key_Tab);
    EXPECT_EQ(focusedName(), QStringLiteral("Выключить камеру"));
    QTest::keyClick(window.get(), Qt::Key_Space);
    EXPECT_TRUE(model->cameraOff());
    EXPECT_EQ(focusedName(), QStringLiteral("Включить камеру"));
    QTest::keyClick(window.get(), Qt::Key_Backtab);
    QTest::keyClick(window.get(), Qt::Key_Return);
    EXPECT_TRUE(model->muted());
    EXPECT_EQ(focusedName(), QStringLiteral("Включить микрофон"));
    EXPECT_TRUE(LiveUser::waitUntil([&] { return boris.from(anna).audioLevel < 0.01; }))
        << "the other side hears the silence";
    screenshot("call-video-muted");

    QTest::keyClick(window.get(), Qt::Key_Tab);
    QTest::keyClick(window.get(), Qt::Key_Tab);
    EXPECT_EQ(focusedName(), QStringLiteral("Завершить"));
    QTest::keyClick(window.get(), Qt::Key_Return);
    EXPECT_TRUE(model->ending());
    EXPECT_TRUE(LiveUser::waitUntil([&] { return window->property("closeRequests").toInt() == 1; }));
    EXPECT_TRUE(LiveUser::waitUntil([&] { return boris.session->dismissed(); })) << "the call ends on both sides";
    window.reset();
    settle();
}

TEST_F(CallPageTest, AnAudioCallShowsTheNameAndTimeAndCollapsingKeepsTheCall)
{
    CallClient anna(*server, fresh("anna"));
    CallClient boris(*server, fresh("boris"));
    ASSERT_TRUE(showCall(anna, boris, "audio"));
    CallSessionViewModel* model = viewModel();
    ASSERT_NE(model, nullptr);
    ASSERT_TRUE(LiveUser::waitUntil([&] {
        return model->session()->engine().remoteStats(boris.id()).audioLevel > 0.1 && boris.receives(anna);
    }, 20000));
    EXPECT_TRUE(find("audioCallBody")->isVisible());
    EXPECT_FALSE(find("videoGrid")->isVisible());
    EXPECT_FALSE(find("localPreview")->isVisible());
    EXPECT_FALSE(find("cameraButton")->isVisible());
    EXPECT_EQ(accessibleName(find("callTitle")), boris.state().displayName());
    EXPECT_TRUE(LiveUser::waitUntil([&] {
        return find("callStatus")->property("text").toString().startsWith(QLatin1String("00:0"));
    })) << find("callStatus")->property("text").toString().toStdString();
    screenshot("call-audio");

    QTest::keyClick(window.get(), Qt::Key_Escape);
    EXPECT_EQ(window->property("closeRequests").toInt(), 1);
    ASSERT_NE(anna.state().activeCall(), nullptr) << "collapsing does not end the call";
    EXPECT_FALSE(model->ending());
    window.reset();
    settle();
}


TEST_F(CallPageTest, AGroupVideoCallShowsTwoColumnsOfPictures)
{
    CallClient anna(*server, fresh("anna"));
    CallClient boris(*server, fresh("boris"));
    CallClient vera(*server, fresh("vera"));
    ASSERT_TRUE(LiveUser::waitUntil([&] {
        return anna.state().realtimeReady() && boris.state().realtimeReady() && vera.state().realtimeReady();
    }));
    const ChatModel group = finish(anna.state().createGroup(QStringLiteral("Трое"), {boris.id(), vera.id()},
                                                            std::nullopt, QString()));
    const CallModel call = finish(anna.state().startCall(group.id, QStringLiteral("video")));
    ASSERT_TRUE(show(R"(
  property var appState
  property string shownCallId
  CallSessionPage { objectName: "page"; anchors.fill: parent; state: appState; callId: shownCallId }
)",
                     800, 600,
                     {{QStringLiteral("appState"), QVariant::fromValue(static_cast<QObject*>(&anna.state()))},
                      {QStringLiteral("shownCallId"), call.id}}));
    for (CallClient* callee : {&boris, &vera}) {
        ASSERT_TRUE(LiveUser::waitUntil([&] { return callee->state().incomingCall() != nullptr; }));
        callee->open(finish(callee->state().answerCall(call.id)));
    }
    CallSessionViewModel* model = viewModel();
    ASSERT_TRUE(LiveUser::waitUntil([&] {
        const auto& engine = model->session()->engine();
        return model->remoteUserIds().size() == 2 && engine.remoteStats(boris.id()).videoFrames > 20
            && engine.remoteStats(vera.id()).videoFrames > 20;
    }, 20000));
    QTest::qWait(300);
    QQuickItem* grid = find("videoGrid");
    ASSERT_TRUE(grid->isVisible());
    EXPECT_EQ(grid->property("columns").toInt(), 2);
    // Two cells side by side, each 0.72 as wide as high.
    EXPECT_DOUBLE_EQ(grid->property("cellWidth").toDouble(), 400);
    EXPECT_NEAR(grid->property("cellHeight").toDouble(), 400 / 0.72, 0.01);
    EXPECT_TRUE(find("localPreview")->isVisible());
    screenshot("call-group-video");
    window.reset();
    settle();
}

} // namespace
} // namespace tavelin
