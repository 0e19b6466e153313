// The ways into a call and back, between two real users of the development service: one
// starts a call from their chat, the other sees it ring and answers or declines, or lets it
// ring out; the call page opens and closes as the call goes on. The ringing follows too.
#include "live_calls/call_history_model.h"
#include "live_calls/call_route.h"
#include "live_calls/ringing.h"
#include "state/directory_live_user.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

using namespace tavelin;
using tavelin::testsupport::finish;
using tavelin::testsupport::LiveUser;

namespace {

class CallRouteLive : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server = new DevServer(); }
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

    static void waitReady(LiveUser& user)
    {
        ASSERT_TRUE(LiveUser::waitUntil([&user] { return user->realtimeReady(); })) << "realtime channel not ready";
    }

    // Two signed-in people with a direct chat, their channels open, and a route each.
    struct Pair {
        Pair(const DevServer& server)
            : anna(server, fresh("anna"))
            , boris(server, fresh("boris"))
        {
            waitReady(anna);
            waitReady(boris);
            chat = finish(anna->createDirectChat(boris.id()));
            finish(boris->loadChats());
            annaRoute.setState(&anna.state());
            borisRoute.setState(&boris.state());
        }
        LiveUser anna;
        LiveUser boris;
        ChatModel chat;
        CallRoute annaRoute;
        CallRoute borisRoute;
    };

    // What the QML side does when a route asks for the page: an object stands for the page.
    static std::unique_ptr<QObject> openPage(CallRoute& route, const QString& callId)
    {
        auto page = std::make_unique<QObject>();
        route.pageOpened(page.get(), callId);
        return page;
    }

    static bool rings(const LiveUser& user, RingKind kind) { return ringingFor(user.state()) == kind; }

    static DevServer* server;
};

DevServer* CallRouteLive::server = nullptr;

TEST_F(CallRouteLive, StartAnswerCollapseResumeAndHangUp)
{
    Pair p(*server);
    QSignalSpy annaOpens(&p.annaRoute, &CallRoute::openCallPage);
    QSignalSpy annaCloses(&p.annaRoute, &CallRoute::closeCallPage);
    QSignalSpy borisOpens(&p.borisRoute, &CallRoute::openCallPage);
    QSignalSpy notices(&p.annaRoute, &CallRoute::notice);

    // Anna starts an audio call from the chat: the route waits, then asks for the page.
    auto starting = p.annaRoute.startLiveCallAsync(p.chat.id, false);
    EXPECT_EQ(p.annaRoute.phase(), CallRoute::Phase::Starting);
    EXPECT_TRUE(p.annaRoute.busy());
    finish(std::move(starting));
    ASSERT_EQ(annaOpens.size(), 1) << (notices.isEmpty() ? "" : notices.front().at(0).toString().toStdString());
    const QString callId = annaOpens.front().at(0).toString();
    ASSERT_NE(p.anna->activeCall(), nullptr);
    EXPECT_EQ(p.anna->activeCall()->id, callId);
    EXPECT_EQ(p.anna->activeCall()->kind, QStringLiteral("audio"));
    EXPECT_EQ(p.annaRoute.phase(), CallRoute::Phase::Opening);
    EXPECT_EQ(p.annaRoute.pageCallId(), callId);
    auto annaPage = openPage(p.annaRoute, callId);
    EXPECT_EQ(p.annaRoute.phase(), CallRoute::Phase::Open);
    EXPECT_TRUE(rings(p.anna, RingKind::Outgoing)) << "the caller hears the ringback";
    EXPECT_EQ(p.annaRoute.banner(), QStringLiteral("active")) << "under the page, the active banner waits";

    // Boris's device rings with the incoming banner.
    ASSERT_TRUE(LiveUser::waitUntil([&] { return p.borisRoute.banner() == QLatin1String("incoming"); }));
    EXPECT_EQ(p.borisRoute.bannerCallId(), callId);
    EXPECT_EQ(p.borisRoute.bannerTitle(), p.anna->displayName());
    EXPECT_EQ(p.borisRoute.bannerText(), QStringLiteral("Входящий аудиозвонок"));
    EXPECT_FALSE(p.borisRoute.bannerVideo());
    EXPECT_TRUE(rings(p.boris, RingKind::Incoming));

    // He answers: his page opens and the incoming banner gives way to the active one.
    finish(p.borisRoute.answerAsync(callId));
    ASSERT_EQ(borisOpens.size(), 1);
    EXPECT_EQ(borisOpens.front().at(0).toString(), callId);
    auto borisPage = openPage(p.borisRoute, callId);
    EXPECT_EQ(p.borisRoute.banner(), QStringLiteral("active"));
    EXPECT_EQ(p.borisRoute.bannerText(), QStringLiteral("Идёт звонок · ") + p.anna->displayName());
    EXPECT_TRUE(rings(p.boris, RingKind::None)) << "answering stops the ring";
    ASSERT_TRUE(LiveUser::waitUntil([&] { return rings(p.anna, RingKind::None); })) << "and the ringback";

    // Anna collapses her page: the route is idle, the active banner leads back. Resuming
    // answers the call again and opens a new page.
    annaPage.reset();
    EXPECT_EQ(p.annaRoute.phase(), CallRoute::Phase::Idle);
    EXPECT_TRUE(p.annaRoute.pageCallId().isEmpty());
    ASSERT_EQ(p.annaRoute.banner(), QStringLiteral("active"));
    EXPECT_EQ(p.annaRoute.bannerText(), QStringLiteral("Идёт звонок · ") + p.boris->displayName());
    const CallPtr before = p.anna->activeCall();
    finish(p.annaRoute.resumeAsync(callId));
    ASSERT_EQ(annaOpens.size(), 2);
    EXPECT_NE(p.anna->activeCall(), before) << "the answer of POST /answer replaced the active call";
    annaPage = openPage(p.annaRoute, callId);
    EXPECT_TRUE(annaCloses.isEmpty());

    // Boris hangs up from his banner: both pages are asked to close, both banners go.
    finish(p.borisRoute.hangUpAsync(callId));
    EXPECT_EQ(p.borisRoute.banner(), QString());
    ASSERT_TRUE(LiveUser::waitUntil([&] { return !annaCloses.isEmpty(); })) << "the end reaches the caller's page";
    EXPECT_EQ(annaCloses.front().at(0).value<QObject*>(), annaPage.get());
    EXPECT_EQ(annaCloses.front().at(1).toString(), callId);
    EXPECT_EQ(p.annaRoute.banner(), QString());
    annaPage.reset();
    borisPage.reset();
    EXPECT_EQ(p.annaRoute.phase(), CallRoute::Phase::Idle);
    EXPECT_EQ(annaCloses.size(), 1) << "asked once";
    EXPECT_TRUE(notices.isEmpty());
}

TEST_F(CallRouteLive, DeclinedAndMissedCallsCloseThePageAndStopTheRinging)
{
    Pair p(*server);
    QSignalSpy annaCloses(&p.annaRoute, &CallRoute::closeCallPage);
    QSignalSpy annaOpens(&p.annaRoute, &CallRoute::openCallPage);

    // A video call that Boris declines from his banner.
    finish(p.annaRoute.startLiveCallAsync(p.chat.id, true));
    ASSERT_EQ(annaOpens.size(), 1);
    const QString declined = annaOpens.back().at(0).toString();
    auto page = openPage(p.annaRoute, declined);
    ASSERT_TRUE(LiveUser::waitUntil([&] { return p.borisRoute.banner() == QLatin1String("incoming"); }));
    EXPECT_EQ(p.borisRoute.bannerText(), QStringLiteral("Входящий видеозвонок"));
    EXPECT_TRUE(p.borisRoute.bannerVideo());
    finish(p.borisRoute.declineAsync(declined));
    EXPECT_EQ(p.borisRoute.banner(), QString());
    EXPECT_TRUE(rings(p.boris, RingKind::None));
    ASSERT_TRUE(LiveUser::waitUntil([&] { return annaCloses.size() == 1; })) << "the declined call closes the page";
    EXPECT_TRUE(rings(p.anna, RingKind::None));
    page.reset();

    // An audio call nobody answers: the service marks it missed, the ringing stops on both sides.
    finish(p.annaRoute.startLiveCallAsync(p.chat.id, false));
    ASSERT_EQ(annaOpens.size(), 2);
    const QString missed = annaOpens.back().at(0).toString();
    page = openPage(p.annaRoute, missed);
    ASSERT_TRUE(LiveUser::waitUntil([&] { return rings(p.boris, RingKind::Incoming); }));
    ASSERT_TRUE(LiveUser::waitUntil([&] { return annaCloses.size() == 2; })) << "the missed call closes the page";
    ASSERT_TRUE(LiveUser::waitUntil([&] { return p.borisRoute.banner().isEmpty(); }));
    EXPECT_TRUE(rings(p.boris, RingKind::None));
    EXPECT_TRUE(rings(p.anna, RingKind::None));
    page.reset();

    // Both show up in the history with their direction and status.
    finish(p.anna->loadCalls());
    finish(p.boris->loadCalls());
    CallHistoryModel annaHistory(p.anna.state());
    CallHistoryModel borisHistory(p.boris.state());
    ASSERT_EQ(annaHistory.rowCount(), 2);
    ASSERT_EQ(borisHistory.rowCount(), 2);
    const auto subtitle = [](const CallHistoryModel& model, int row) {
        return model.data(model.index(row), CallHistoryModel::SubtitleRole).toString();
    };
    EXPECT_TRUE(subtitle(annaHistory, 0).startsWith(QStringLiteral("Исходящий · пропущен · "))) << subtitle(annaHistory, 0).toStdString();
    EXPECT_TRUE(subtitle(annaHistory, 1).startsWith(QStringLiteral("Исходящий · отклонён · ")));
    EXPECT_TRUE(subtitle(borisHistory, 0).startsWith(QStringLiteral("Входящий · пропущен · ")));
    EXPECT_TRUE(subtitle(borisHistory, 1).startsWith(QStringLiteral("Входящий · отклонён · ")));
    EXPECT_TRUE(borisHistory.data(borisHistory.index(1), CallHistoryModel::VideoRole).toBool());
    EXPECT_TRUE(borisHistory.data(borisHistory.index(0), CallHistoryModel::CanCallBackRole).toBool());

    // Archived, the chat can no longer be called back from the history.
    finish(p.boris->setChatArchived(p.chat.id, true));
    ASSERT_TRUE(LiveUser::waitUntil([&] {
        return !borisHistory.data(borisHistory.index(0), CallHistoryModel::CanCallBackRole).toBool();
    }));
}

TEST_F(CallRouteLive, AStarterThatIsGoneOpensNoPageAndAFailureIsANotice)
{
    Pair p(*server);
    // The conversation closes while the start is on its way: the call starts, no page opens,
    // and the banner layer's route shows it as the active call.
    {
        auto starter = std::make_unique<CallRoute>();
        starter->setState(&p.anna.state());
        QSignalSpy opens(starter.get(), &CallRoute::openCallPage);
        starter->startLiveCall(p.chat.id, false);
        starter.reset();
    }
    ASSERT_TRUE(LiveUser::waitUntil([&] { return p.anna->activeCall() != nullptr; }));
    EXPECT_EQ(p.annaRoute.banner(), QStringLiteral("active"));
    EXPECT_EQ(p.annaRoute.phase(), CallRoute::Phase::Idle);
    finish(p.annaRoute.hangUpAsync(p.anna->activeCall()->id));

    // A chat the service does not know: the route is idle again and the failure is a notice.
    QSignalSpy notices(&p.annaRoute, &CallRoute::notice);
    QSignalSpy opens(&p.annaRoute, &CallRoute::openCallPage);
    finish(p.annaRoute.startLiveCallAsync(QStringLiteral("no-such-chat"), false));
    ASSERT_EQ(notices.size(), 1);
    EXPECT_FALSE(notices.front().at(0).toString().isEmpty());
    EXPECT_TRUE(opens.isEmpty());
    EXPECT_EQ(p.annaRoute.phase(), CallRoute::Phase::Idle);

    // A second tap while the first answer is on its way does nothing.
    auto first = p.annaRoute.startLiveCallAsync(p.chat.id, false);
    finish(p.annaRoute.startLiveCallAsync(p.chat.id, false));
    finish(std::move(first));
    EXPECT_EQ(opens.size(), 1) << "one call, one page";
}

} // namespace
