// The call session's set-up rules without media: a scripted engine whose connections connect
// only when offer and answer belong together, and a scripted remote side that follows the
// plain algorithm to the letter (no dropped offers, replacement on every "ready", every answer
// applied), so that the mended rules are shown to work against it.
#include "live_calls/call_rules.h"
#include "live_calls/call_session.h"
#include "platform/memory_secure_store.h"
#include "state/api_failure.h"
#include "state/app_state.h"
#include "state/calls_test_access.h"
#include "state/fake_tls_server.h"

#include <gtest/gtest.h>

#include "state/directory_live_user.h"
#include "state/wait.h"

#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace tavelin;
using tavelin::testsupport::FakeTlsServer;
using tavelin::testsupport::finish;
using tavelin::testsupport::LiveUser;

namespace {

// --- a scripted WebRTC facility ------------------------------------------------------------

int g_nextConnection = 0;

// Descriptions name the connection that made them: "offer 3", "answer 4 to offer 3".
struct ScriptedPeer final : PeerConnection {
    // Counted over all connections of both sides, so no two descriptions are alike and the text of
    // an answer tells exactly which offer it belongs to.
    int uid = ++g_nextConnection;
    QString local;  // the local description
    QString remote; // the remote description
    // Filled when an operation is called, not when it completes, so a test sees the order in which
    // the session asked for things, refused ones included.
    std::vector<QString> operations;
    std::vector<QString> candidates;
    bool closed = false;
    bool failRemote = false;

    // Completes a turn of the event loop later, as the real engine does; closing fails what
    // still waits, as the real engine does too.
    template <typename T>
    Completion<T> later(std::function<void(Completion<T>)> body)
    {
        // Each pending completion is known in two places: the close list, which rejects it, and
        // the timer, which runs the body that settles it.
        Completion<T> done;
        m_onClose.push_back([done] { done.reject(QStringLiteral("closed")); });
        // The body uses this object, which may be gone before the timer fires. The weak pointer
        // expires together with the object, and the body is then not run.
        QTimer::singleShot(0, [done, body, alive = std::weak_ptr<bool>(m_alive)] {
            if (!alive.expired())
                body(done);
        });
        return done;
    }
    // Whoever still waits on an operation gets a rejection even if the connection is dropped
    // without a call to close().
    ~ScriptedPeer() override { close(); }

    Completion<QString> createOffer() override
    {
        operations.push_back(QStringLiteral("createOffer"));
        return later<QString>([this](Completion<QString> done) {
            // Checked here and not at the call, because the connection may have been closed in the
            // turn between.
            if (closed)
                return done.reject(QStringLiteral("closed"));
            local = QStringLiteral("offer %1").arg(uid);
            done.resolve(local);
        });
    }
    Completion<QString> createAnswer() override
    {
        operations.push_back(QStringLiteral("createAnswer"));
        return later<QString>([this](Completion<QString> done) {
            // With "offer 3" as the remote description and uid 4 the result is "answer 4 to offer
            // 3"; without a remote offer the request is rejected.
            if (closed || !remote.startsWith(QLatin1String("offer")))
                return done.reject(QStringLiteral("no offer to answer"));
            local = QStringLiteral("answer %1 to %2").arg(uid).arg(remote);
            done.resolve(local);
        });
    }
    Completion<Done> setRemoteDescription(const QString& type, const QString& sdp) override
    {
        operations.push_back(QStringLiteral("remote ") + type);
        return later<Done>([this, type, sdp](Completion<Done> done) {
            // An answer needs an offer of this side; a description must be readable.
            if (closed || failRemote || !sdp.startsWith(type)
                || (type == QLatin1String("answer") && !local.startsWith(QLatin1String("offer"))))
                return done.reject(QStringLiteral("cannot be applied"));
            // Set only when all checks have passed, so a refused description leaves the earlier
            // one in place.
            remote = sdp;
            done.resolve(Done{});
        });
    }
    // Completes at once, unlike the other operations, and never refuses. The session's own waiting
    // for the remote description is therefore visible only in the order of the recorded
    // operations.
    Completion<Done> addIceCandidate(const IceCandidate& candidate) override
    {
        operations.push_back(QStringLiteral("ice ") + candidate.candidate);
        candidates.push_back(candidate.candidate);
        Completion<Done> done;
        done.resolve(Done{});
        return done;
    }
    void close() override
    {
        // The flag goes first, so code that runs on a rejection already sees a closed connection.
        // The list is taken out before it is run, so a second close(), such as the one from the
        // destructor, rejects nothing twice.
        closed = true;
        for (auto& fail : std::exchange(m_onClose, {}))
            fail();
    }

private:
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    std::vector<std::function<void()>> m_onClose;
};

// Two connections make a working pair when one's offer was answered by the other.
bool paired(const ScriptedPeer& offerer, const ScriptedPeer& answerer)
{
    // For connections 3 and 4 this needs "offer 3" as local text on one side and remote text on
    // the other, and "answer 4 to offer 3" the other way round. An answer to an earlier offer
    // names another number and does not match.
    return !offerer.closed && !answerer.closed && offerer.local.startsWith(QLatin1String("offer"))
        && answerer.remote == offerer.local && offerer.remote == answerer.local
        && answerer.local == QStringLiteral("answer %1 to %2").arg(answerer.uid).arg(offerer.local);
}

// Stands in for the media engine without devices. A test decides when the capture completes and
// whether it fails, and reads from the fields what the session asked for.
struct ScriptedEngine final : MediaEngine {
    bool captureNow = true; // else the capture waits for finishCapture()
    bool captureFails = false;
    std::optional<Completion<Done>> capturing;
    bool captured = false;
    bool video = false;
    bool audioEnabled = true;
    bool videoEnabled = true;
    int stops = 0;
    std::vector<std::shared_ptr<ScriptedPeer>> made;

    Completion<Done> captureUserMedia(bool withVideo) override
    {
        video = withVideo;
        Completion<Done> done;
        // Held until finishCapture() or stop() settles it, so a test can keep the session in the
        // state before the capture for as long as it likes.
        capturing = done;
        // Even an immediate capture completes a turn of the event loop later, so the caller has
        // the completion in hand before it is settled.
        if (captureNow)
            QTimer::singleShot(0, [this, alive = std::weak_ptr<bool>(m_alive)] {
                if (!alive.expired())
                    finishCapture();
            });
        return done;
    }
    void finishCapture()
    {
        // Nothing waits when stop() came first, for example, and then there is nothing to settle.
        if (!capturing)
            return;
        // Taken out of the field before it is settled, so a stop() that follows from the result
        // finds no waiting capture and does not reject it a second time.
        auto done = *std::exchange(capturing, std::nullopt);
        if (captureFails)
            return done.reject(QStringLiteral("no microphone"));
        // Set before the completion resolves, because code that continues from it may ask
        // hasLocalStream() right away.
        captured = true;
        done.resolve(Done{});
    }
    bool hasLocalStream() const override { return captured; }
    bool hasLocalVideo() const override { return captured && video; }
    std::shared_ptr<PeerConnection> createPeerConnection(const QString&, const std::vector<Json>&) override
    {
        // The list shares ownership of every connection, so one that the session has replaced can
        // still be inspected by a test, and its size tells how many were made.
        made.push_back(std::make_shared<ScriptedPeer>());
        return made.back();
    }
    void setAudioEnabled(bool enabled) override { audioEnabled = enabled; }
    void setVideoEnabled(bool enabled) override { videoEnabled = enabled; }
    void stop() override
    {
        ++stops;
        captured = false;
        // A capture that is still under way is rejected, so whoever waits for it does not hang.
        if (capturing)
            std::exchange(capturing, std::nullopt)->reject(QStringLiteral("stopped"));
    }
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    void setVideoSink(const QString&, std::shared_ptr<VideoFrameSink>) override {}
    RemoteMediaStats remoteStats(const QString&) const override { return {}; }
};

// Complete as it stands for "ready"; offers and answers get their "sdp" and candidates their
// fields from the caller.
Json signalObject(const char* type)
{
    Json signal = Json::object();
    signal["type"] = type;
    return signal;
}

Json eventFrom(const QString& callId, const QString& from, Json signal)
{
    Json event = Json::object();
    event["type"] = "call.signal";
    event["callId"] = callId.toStdString();
    event["fromUserId"] = from.toStdString();
    event["signal"] = std::move(signal);
    return event;
}

QString signalType(const Json& signal)
{
    // A signal without a type gives an empty string, which matches none of the types compared
    // here.
    return QString::fromStdString(signal.value("type", ""));
}

// --- a remote side that follows the plain algorithm to the letter ---------------------------

class PlainSide {
public:
    using Send = std::function<void(const QString& to, Json signal)>;

    PlainSide(QString me, QString callId, Send send) : m_me(std::move(me)), m_callId(std::move(callId)), m_send(std::move(send)) {}

    // Capture done: connect to the joined others, announce readiness, then run what waited.
    void captured(const QStringList& joinedOthers)
    {
        // Set before anything else, so the signals run at the end are handled and not put back
        // into the buffer.
        m_stream = true;
        for (const QString& user : joinedOthers) {
            // Looked up before ensure() creates the entry; afterwards every user would seem to
            // have had a connection. Only the lower id of the pair offers, and only once on this
            // path.
            const bool existed = m_peers.count(user) != 0;
            ensure(user);
            if (!existed && offersTo(m_me, user) && !m_offered.contains(user)) {
                m_offered.insert(user);
                offer(user);
            }
        }
        // Sent to all joined users after the offers, so a higher id sees the offer first and the
        // "ready" second. That order is what makes the first offer stale once both sides are set
        // up.
        for (const QString& user : joinedOthers)
            m_send(user, signalObject("ready"));
        // The buffer is emptied before its signals are run, in the order in which they came.
        for (const auto& [from, signal] : std::exchange(m_buffered, {}))
            handle(from, signal);
    }

    void handle(const QString& from, const Json& signal)
    {
        if (!m_stream) {
            m_buffered.emplace_back(from, signal);
            return;
        }
        const QString type = signalType(signal);
        if (type == QLatin1String("ready")) {
            // Only the offering side acts on "ready"; the answering side waits for the offer that
            // its own "ready" brings.
            if (offersTo(m_me, from)) {
                // Replaced whatever its state: dropping the entry destroys the connection,
                // ensure() makes one with a new number, and the next offer carries that number. An
                // answer to the earlier offer no longer fits.
                m_peers.erase(from);
                m_described.remove(from);
                m_offered.insert(from);
                ensure(from);
                offer(from);
            }
            return;
        }
        // Every signal other than "ready" gets here and creates the connection if there is none; a
        // candidate has no further effect on this side.
        ScriptedPeer& peer = ensure(from);
        const QString sdp = QString::fromStdString(signal.value("sdp", ""));
        if (type == QLatin1String("offer")) {
            // An offer is accepted each time, even the same one again, so an offer sent twice is
            // answered twice with the same text.
            if (!apply(peer, QStringLiteral("offer"), sdp))
                return;
            m_described.insert(from);
            // Written directly, without the turn of the event loop that createAnswer() takes, so
            // the answer goes out while the offer is being handled.
            peer.local = QStringLiteral("answer %1 to %2").arg(peer.uid).arg(peer.remote);
            Json answer = signalObject("answer");
            answer["sdp"] = peer.local.toStdString();
            m_send(from, answer);
        } else if (type == QLatin1String("answer")) {
            if (apply(peer, QStringLiteral("answer"), sdp))
                m_described.insert(from);
        }
    }

    // Null when there is no connection. The count comes first because indexing the map would add
    // an empty entry.
    ScriptedPeer* peer(const QString& user) { return m_peers.count(user) ? m_peers[user].get() : nullptr; }
    int failures = 0; // the times it would show "Не удалось установить соединение."

private:
    ScriptedPeer& ensure(const QString& user)
    {
        auto& held = m_peers[user];
        if (!held)
            held = std::make_shared<ScriptedPeer>();
        return *held;
    }
    void offer(const QString& user)
    {
        ScriptedPeer& peer = ensure(user);
        // The text depends only on the connection's number, so offering again on the same
        // connection repeats it and only a new connection gives a new one.
        peer.local = QStringLiteral("offer %1").arg(peer.uid);
        Json offer = signalObject("offer");
        offer["sdp"] = peer.local.toStdString();
        m_send(user, offer);
    }
    bool apply(ScriptedPeer& peer, const QString& type, const QString& sdp)
    {
        // Counts an answer that arrives where no offer was made. The tests expect zero, which
        // shows that the session does not send such answers.
        if (type == QLatin1String("answer") && !peer.local.startsWith(QLatin1String("offer"))) {
            ++failures;
            return false;
        }
        peer.remote = sdp;
        return true;
    }

    QString m_me;
    QString m_callId;
    Send m_send;
    bool m_stream = false;
    std::vector<std::pair<QString, Json>> m_buffered;
    std::map<QString, std::shared_ptr<ScriptedPeer>> m_peers;
    QSet<QString> m_described;
    QSet<QString> m_offered;
};

// --- the fixture ---------------------------------------------------------------------------

Json participantsJson(const std::vector<std::pair<QString, const char*>>& entries)
{
    Json participants = Json::array();
    for (const auto& [user, state] : entries) {
        Json participant = Json::object();
        participant["userId"] = user.toStdString();
        participant["state"] = state;
        participants.push_back(participant);
    }
    return participants;
}

class CallSessionRules : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Secrets stay in memory and preferences in a file under the temporary directory, so a
        // test neither reads nor changes the settings of the person who runs it.
        AppStateOptions options;
        options.apiBaseUrl = QUrl(server.baseUrl());
        options.extraCaFile = server.caFile();
        options.secureStore = std::make_unique<MemorySecureStore>();
        options.openPreferences = [path = dir.filePath(QStringLiteral("p.conf"))] {
            return std::make_unique<QSettings>(path, QSettings::NativeFormat);
        };
        state = std::make_unique<AppState>(std::move(options));
    }

    void signIn(const QString& me)
    {
        // Later steps read it as the initiator of the call, as the sender towards the remote side
        // and in the answer of the server, so signIn() has to come before putCall() and
        // openSession().
        m_me = me;
        Json profile = Json::object();
        profile["id"] = me.toStdString();
        profile["username"] = "me";
        CallsTestAccess::setProfile(*state, profile);
    }

    // The call as the service would report it; put into AppState's list.
    CallModel putCall(const std::vector<std::pair<QString, const char*>>& entries, const char* kind = "audio",
                      const char* status = "active", std::optional<std::string> answeredAt = std::nullopt)
    {
        // The id is fixed, and the signals from deliver() and attachRemote() name the same one. A
        // second putCall() in a test therefore reports the same call anew and does not add
        // another.
        Json call = Json::object();
        call["id"] = "call-1";
        call["chatId"] = "chat-1";
        call["initiatedBy"] = m_me.toStdString();
        call["kind"] = kind;
        call["status"] = status;
        call["createdAt"] = "2026-01-01T10:00:00.000Z";
        if (answeredAt)
            call["answeredAt"] = *answeredAt;
        call["chatTitle"] = "Звонок";
        call["participants"] = participantsJson(entries);
        const CallModel model = CallModel::fromJson(call);
        CallsTestAccess::applyCallEvent(*state, model);
        return model;
    }

    // A session on the scripted engine whose sends land in `sent` (and in the remote side
    // when there is one, a turn of the event loop later, as over the network).
    void openSession(const CallModel& call, bool captureNow = true)
    {
        auto made = std::make_unique<ScriptedEngine>();
        // The session takes over the engine; this plain pointer is for the test to steer it and is
        // valid only as long as that session lives.
        engine = made.get();
        engine->captureNow = captureNow;
        // The clock is the fixture's fixed instant, so the call time shown does not depend on how
        // long a test takes.
        session = std::make_unique<CallSession>(*state, call, std::move(made), std::vector<Json>{},
                                                [this] { return now; });
        session->setIceServerLoader([]() -> QCoro::Task<std::vector<Json>> { co_return std::vector<Json>{}; });
        session->setSignalSender([this](const QString&, const QString& to, const Json& signal) {
            // Thrown before the signal is recorded, so `sent` holds only signals that went out.
            if (failSends)
                throw ApiFailure(QStringLiteral("Соединение для звонка потеряно."));
            sent.emplace_back(to, signal);
            // The signal is copied, since the reference ends with this call. The remote side is
            // looked up when the timer fires, so after a second attachRemote() a signal still
            // under way reaches the new one.
            if (remote && to == remoteId)
                QTimer::singleShot(0, [this, signal] { remote->handle(m_me, signal); });
        });
        // Last, because opening starts the capture and the announcements, which need the loader
        // and the sender in place.
        session->open();
    }

    // The remote side answers through AppState's signal stream.
    void attachRemote(const QString& id)
    {
        // A second call replaces the remote side, as when a person reopens the screen: the old one
        // goes with its connections, and the new one has no stream until captured() is called.
        remoteId = id;
        remote = std::make_unique<PlainSide>(id, QStringLiteral("call-1"), [this, id](const QString&, Json signal) {
            QTimer::singleShot(0, [this, id, signal] { Q_EMIT state->callSignals(eventFrom("call-1", id, signal)); });
        });
    }

    // Emitted within the call, without the turn of the event loop that signals of the attached
    // remote side take.
    void deliver(const QString& from, Json signal) { Q_EMIT state->callSignals(eventFrom("call-1", from, std::move(signal))); }

    // With the default condition there is nothing to end the wait early, so a plain settle() gives
    // late effects the full 300 ms to show up before a test claims that nothing happened. The
    // result is the condition checked once more at the end.
    bool settle(const std::function<bool()>& condition = [] { return false; }, int ms = 300)
    {
        LiveUser::waitUntil(condition, ms);
        return condition();
    }

    // Keeps the order of sending, which is what most of the tests compare.
    std::vector<QString> sentTypes(const QString& to) const
    {
        std::vector<QString> types;
        for (const auto& [target, signal] : sent)
            if (target == to)
                types.push_back(signalType(signal));
        return types;
    }

    ScriptedPeer* ownPeer(const QString& user) const
    {
        // The cast holds because the sessions here get their connections from ScriptedEngine
        // alone. The plain pointer stays readable after a replacement, as the engine keeps every
        // connection it made.
        return static_cast<ScriptedPeer*>(session->peer(user).get());
    }

    // Members are destroyed from the last to the first: the session goes before the state it was
    // given, and the state before the server and the directory that it uses.
    QTemporaryDir dir;
    int endRequests = 0;
    FakeTlsServer server{[this](FakeTlsServer&, const tavelin::testsupport::RecordedRequest& request) {
        if (request.path.endsWith("/end")) {
            // Counted when the request arrives, so a repeated request is seen even if its answer
            // is never used.
            ++endRequests;
            Json call = Json::object();
            call["id"] = "call-1";
            call["chatId"] = "chat-1";
            call["initiatedBy"] = m_me.toStdString();
            call["kind"] = "audio";
            call["status"] = "ended";
            call["createdAt"] = "2026-01-01T10:00:00.000Z";
            call["participants"] = participantsJson({{m_me, "left"}});
            // The answer is held back for 50 ms, so the call stays in its ending state for a
            // while. The body is made now and copied into the timer, because `call` is gone by
            // then.
            QTimer::singleShot(50, [request, body = QByteArray::fromStdString(call.dump())] {
                FakeTlsServer::respond(request, 200, body);
            });
            return;
        }
        // The test chat takes no part in encryption, so its signals may travel plain.
        if (request.path.startsWith("/api/v1/e2ee/chats/chat-1/devices")) {
            FakeTlsServer::respond(request, 200, R"({"eligible":false,"devices":[]})");
            return;
        }
        FakeTlsServer::respond(request, 404, R"({"message":"Не найдено"})");
    }};
    std::unique_ptr<AppState> state;
    QString m_me;
    // Ten seconds after the creation time in putCall(). A call answered at 10:00:05 therefore
    // shows "00:05".
    Instant now = parseInstant("2026-01-01T10:00:10.000Z").value();
    ScriptedEngine* engine = nullptr;
    std::unique_ptr<CallSession> session;
    std::vector<std::pair<QString, Json>> sent;
    bool failSends = false;
    QString remoteId;
    std::unique_ptr<PlainSide> remote;
};

} // namespace

TEST(CallRules, OfferSideComparesUtf16CodeUnits)
{
    EXPECT_TRUE(offersTo(QStringLiteral("a"), QStringLiteral("b")));
    EXPECT_FALSE(offersTo(QStringLiteral("b"), QStringLiteral("a")));
    // The comparison is strict, so with equal ids neither side offers.
    EXPECT_FALSE(offersTo(QStringLiteral("a"), QStringLiteral("a")));
    EXPECT_TRUE(offersTo(QStringLiteral("B"), QStringLiteral("a"))) << "by code unit, not by locale";
    // U+1F600 is the surrogate pair D83D DE00, which sorts before U+FF5E by code units
    // although its code point is larger.
    EXPECT_TRUE(offersTo(QString::fromUtf8("\xF0\x9F\x98\x80"), QString::fromUtf8("\xEF\xBD\x9E")));
}

TEST(CallRules, StatusTextAndTheClampOfTheCallTime)
{
    const Instant answered = parseInstant("2026-01-01T10:00:00.000Z").value();
    CallModel call;
    call.status = QStringLiteral("ringing");
    EXPECT_EQ(callStatusText(call, answered), QStringLiteral("Вызов…"));
    call.status = QStringLiteral("active");
    EXPECT_EQ(callStatusText(call, answered), QStringLiteral("Соединение…"));
    call.answeredAt = answered;
    // 5999 ms is cut down to 5 seconds, not rounded to 6. Hours appear only from a full hour on,
    // 59:59 being followed by 01:00:00. Everything from 100 hours up stays at 99:59:59, and an
    // answer time 30 seconds ahead of the clock gives 00:00 instead of a negative time.
    const struct {
        std::chrono::milliseconds after;
        const char* shown;
    } cases[] = {
        {std::chrono::milliseconds(5999), "00:05"},
        {std::chrono::seconds(59), "00:59"},
        {std::chrono::minutes(59) + std::chrono::seconds(59), "59:59"},
        {std::chrono::hours(1), "01:00:00"},
        {std::chrono::hours(99) + std::chrono::minutes(59) + std::chrono::seconds(59), "99:59:59"},
        {std::chrono::hours(100), "99:59:59"},
        {std::chrono::hours(24 * 365), "99:59:59"},
        {-std::chrono::seconds(30), "00:00"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(callStatusText(call, answered + c.after), QString::fromUtf8(c.shown)) << c.shown;
}

TEST_F(CallSessionRules, TheLowerIdOffersAndAReadyFromTheLowerIdChangesNothing)
{
    // "m" sorts between "a" and "z", so one session is the answering side for the first and the
    // offering side for the second.
    signIn(QStringLiteral("m"));
    const CallModel call = putCall({{QStringLiteral("m"), "joined"}, {QStringLiteral("a"), "joined"},
                                    {QStringLiteral("z"), "joined"}});
    openSession(call);
    ASSERT_TRUE(settle([&] { return sentTypes(QStringLiteral("z")).size() == 2; }));
    EXPECT_EQ(sentTypes(QStringLiteral("z")), (std::vector<QString>{"ready", "offer"}))
        << "the higher id gets an offer";
    EXPECT_EQ(sentTypes(QStringLiteral("a")), std::vector<QString>{"ready"}) << "the lower id offers itself";
    EXPECT_TRUE(session->hasPeer(QStringLiteral("a")));
    EXPECT_EQ(session->remoteUserIds().size(), 2);

    // Compared by address: the engine keeps all connections alive, so a replacement could not have
    // the same one.
    const ScriptedPeer* before = ownPeer(QStringLiteral("a"));
    deliver(QStringLiteral("a"), signalObject("ready"));
    settle();
    EXPECT_EQ(ownPeer(QStringLiteral("a")), before);
    EXPECT_EQ(sentTypes(QStringLiteral("a")), std::vector<QString>{"ready"});
    EXPECT_EQ(session->error(), std::nullopt);
}

TEST_F(CallSessionRules, SignalsBeforeTheCaptureWaitAndRunInOrderAfterReady)
{
    signIn(QStringLiteral("a"));
    const CallModel call = putCall({{QStringLiteral("a"), "joined"}, {QStringLiteral("z"), "joined"}});
    // One signal came before the screen existed; it waits in AppState.
    CallsTestAccess::hold(*state, nullptr, std::make_shared<const CallModel>(call));
    // Goes through AppState while no session exists, unlike deliver(), so it has to be picked up
    // when the session opens.
    finish(CallsTestAccess::receive(*state, eventFrom("call-1", QStringLiteral("z"), signalObject("ready"))));
    ASSERT_EQ(state->pendingCallSignals().size(), 1u);
    openSession(call, false);
    // Opening takes the waiting signals over. Together with the candidate delivered next that
    // makes the two buffered signals expected below.
    EXPECT_TRUE(state->pendingCallSignals().empty());
    Json candidate = signalObject("ice");
    candidate["candidate"] = "candidate:1 1 udp 1 127.0.0.1 5000 typ host";
    candidate["sdpMid"] = "audio0";
    candidate["sdpMLineIndex"] = 0;
    deliver(QStringLiteral("z"), candidate);
    settle();
    EXPECT_EQ(session->bufferedSignals(), 2u);
    EXPECT_TRUE(sent.empty()) << "nothing is sent before the capture";

    engine->finishCapture();
    ASSERT_TRUE(settle([&] { return !session->busy() && sent.size() >= 3; }));
    // Ready first, then the offer; the waiting "ready" from z found that offer sent and not
    // yet answered, so it went again on the same connection instead of a new one; then the
    // candidate, which waits for the answer.
    EXPECT_EQ(sentTypes(QStringLiteral("z")), (std::vector<QString>{"ready", "offer", "offer"}));
    ASSERT_EQ(engine->made.size(), 1u) << "one connection";
    // Index 0 is "ready", and 1 and 2 are the two offers. The text holds the number of the
    // connection, so equal texts mean one connection offered twice.
    EXPECT_EQ(sent[1].second["sdp"], sent[2].second["sdp"]);
    EXPECT_EQ(session->pendingCandidates(QStringLiteral("z")), 1u);

    const ScriptedPeer* peer = ownPeer(QStringLiteral("z"));
    // The number 900 stands for a connection that does not exist here; the scripted peer only
    // wants a text that begins with "answer" while its own local description is an offer.
    Json answer = signalObject("answer");
    answer["sdp"] = QStringLiteral("answer 900 to %1").arg(peer->local).toStdString();
    deliver(QStringLiteral("z"), answer);
    ASSERT_TRUE(settle([&] { return session->pendingCandidates(QStringLiteral("z")) == 0 && !session->busy(); }));
    // createOffer is there once although two offers were sent: the second sending used the text
    // already made. The candidate comes after the answer.
    EXPECT_EQ(peer->operations, (std::vector<QString>{"createOffer", "remote answer",
                                                      "ice candidate:1 1 udp 1 127.0.0.1 5000 typ host"}));
    EXPECT_EQ(session->error(), std::nullopt);
}

TEST_F(CallSessionRules, ACandidateBeforeTheOfferWaitsForTheRemoteDescription)
{
    // As the higher id this side makes no offer, so a candidate can reach it before any
    // description.
    signIn(QStringLiteral("z"));
    const CallModel call = putCall({{QStringLiteral("a"), "joined"}, {QStringLiteral("z"), "joined"}});
    openSession(call);
    ASSERT_TRUE(settle([&] { return session->hasLocalStream() && !session->busy(); }));
    Json candidate = signalObject("ice");
    candidate["candidate"] = "candidate:7 1 udp 1 127.0.0.1 5000 typ host";
    candidate["sdpMid"] = nullptr;
    // No sdpMid and a fractional line index: such a candidate must still be taken and kept, not
    // dropped or reported as an error.
    candidate["sdpMLineIndex"] = 0.9;
    deliver(QStringLiteral("a"), candidate);
    settle([&] { return session->pendingCandidates(QStringLiteral("a")) == 1; });
    EXPECT_EQ(session->pendingCandidates(QStringLiteral("a")), 1u);
    EXPECT_TRUE(ownPeer(QStringLiteral("a"))->candidates.empty());

    Json offer = signalObject("offer");
    offer["sdp"] = "offer 500";
    deliver(QStringLiteral("a"), offer);
    ASSERT_TRUE(settle([&] { return sentTypes(QStringLiteral("a")).size() == 2; }));
    const ScriptedPeer* peer = ownPeer(QStringLiteral("a"));
    // The candidate goes in between the remote offer and the answer: as soon as the description is
    // there, without waiting for the answer to be made.
    EXPECT_EQ(peer->operations,
              (std::vector<QString>{"remote offer", "ice candidate:7 1 udp 1 127.0.0.1 5000 typ host", "createAnswer"}));
    EXPECT_EQ(session->pendingCandidates(QStringLiteral("a")), 0u);
    EXPECT_EQ(sentTypes(QStringLiteral("a")), (std::vector<QString>{"ready", "answer"}));

    // A later candidate goes in at once.
    candidate["candidate"] = "candidate:8 1 udp 1 127.0.0.1 5001 typ host";
    deliver(QStringLiteral("a"), candidate);
    settle([&] { return peer->candidates.size() == 2; });
    EXPECT_EQ(peer->candidates.size(), 2u);
    EXPECT_EQ(session->error(), std::nullopt);
}

TEST_F(CallSessionRules, AStaleOfferFromTheOfferingSideIsDroppedAndThePairConnects)
{
    // This side sorts after the other and captures slowly: the other side offered as soon as
    // it saw this one join, then offers again on this side's "ready".
    signIn(QStringLiteral("z"));
    const CallModel call = putCall({{QStringLiteral("a"), "joined"}, {QStringLiteral("z"), "joined"}});
    attachRemote(QStringLiteral("a"));
    // These signals are only queued with timers, and no turn of the event loop passes before
    // openSession() on the next line, so the session is there to receive them.
    remote->captured({QStringLiteral("z")}); // offers and announces "ready"
    openSession(call, false);
    ASSERT_TRUE(settle([&] { return session->bufferedSignals() == 2; })); // its ready and offer
    engine->finishCapture();
    // After the capture this side's "ready" makes the remote side drop its connection and offer on
    // a new one. The pair can match only if the answer names that second offer.
    ASSERT_TRUE(settle([&] {
        return session->hasPeer(QStringLiteral("a")) && remote->peer(QStringLiteral("z"))
            && paired(*remote->peer(QStringLiteral("z")), *ownPeer(QStringLiteral("a")));
    }, 2000));
    EXPECT_EQ(sentTypes(QStringLiteral("a")), (std::vector<QString>{"ready", "answer"}))
        << "one answer, to the fresh offer; the stale one is never answered";
    EXPECT_EQ(remote->failures, 0);
    EXPECT_EQ(session->error(), std::nullopt);
}

TEST_F(CallSessionRules, AnOfferStillWaitingGoesAgainOnReadyAndLateAnswersAreIgnored)
{
    // This side sorts first; the other side, following the plain rules, answers the offer it
    // buffered after announcing "ready", and then the same offer again.
    signIn(QStringLiteral("a"));
    const CallModel call = putCall({{QStringLiteral("a"), "joined"}, {QStringLiteral("z"), "joined"}});
    attachRemote(QStringLiteral("z"));
    openSession(call);
    // "ready" and the offer have been sent, but the remote side has no stream yet and buffers
    // both.
    ASSERT_TRUE(settle([&] { return sentTypes(QStringLiteral("z")).size() == 2; }));
    const ScriptedPeer* first = ownPeer(QStringLiteral("z"));
    // Its "ready" goes out first and makes the session repeat its offer. The buffered offer is
    // answered directly after that and the repeated one later, so two answers come back for one
    // connection.
    remote->captured({QStringLiteral("a")});
    ASSERT_TRUE(settle([&] {
        return remote->peer(QStringLiteral("a")) && paired(*ownPeer(QStringLiteral("z")), *remote->peer(QStringLiteral("a")))
            && !session->busy();
    }, 2000));
    settle(); // the second answer arrives and is ignored
    EXPECT_EQ(ownPeer(QStringLiteral("z")), first) << "the waiting connection is kept";
    EXPECT_TRUE(paired(*ownPeer(QStringLiteral("z")), *remote->peer(QStringLiteral("a"))));
    EXPECT_EQ(engine->made.size(), 1u);
    EXPECT_EQ(session->error(), std::nullopt) << "a late answer is no failure";
    EXPECT_EQ(remote->failures, 0);
}

TEST_F(CallSessionRules, AReadyAfterAnAnswerReplacesTheConnection)
{
    signIn(QStringLiteral("a"));
    const CallModel call = putCall({{QStringLiteral("a"), "joined"}, {QStringLiteral("z"), "joined"}});
    attachRemote(QStringLiteral("z"));
    // Runs before the session opens, so the remote side already has its stream and answers the
    // first offer at once.
    remote->captured({QStringLiteral("a")});
    openSession(call);
    ASSERT_TRUE(settle([&] {
        return remote->peer(QStringLiteral("a")) && session->hasPeer(QStringLiteral("z"))
            && paired(*ownPeer(QStringLiteral("z")), *remote->peer(QStringLiteral("a")));
    }, 2000));
    // The connection that has been answered; from here on a "ready" means that the other side
    // started afresh, not that an offer is still waiting.
    const ScriptedPeer* answered = ownPeer(QStringLiteral("z"));

    // The other side reopened its screen: a fresh one that announces itself again.
    attachRemote(QStringLiteral("z"));
    remote->captured({QStringLiteral("a")});
    ASSERT_TRUE(settle([&] {
        return remote->peer(QStringLiteral("a")) && paired(*ownPeer(QStringLiteral("z")), *remote->peer(QStringLiteral("a")));
    }, 2000));
    EXPECT_NE(ownPeer(QStringLiteral("z")), answered);
    // Still readable after the replacement because the engine's list holds it; the session must
    // have closed it and not merely forgotten it.
    EXPECT_TRUE(answered->closed);
    EXPECT_EQ(session->error(), std::nullopt);
}

TEST_F(CallSessionRules, StrayAnswersAndGoneCandidatesAreIgnoredButBadDescriptionsFail)
{
    signIn(QStringLiteral("z"));
    const CallModel call = putCall({{QStringLiteral("a"), "joined"}, {QStringLiteral("z"), "joined"},
                                    {QStringLiteral("x"), "left"}});
    openSession(call);
    ASSERT_TRUE(settle([&] { return session->hasLocalStream() && !session->busy(); }));
    // This side is the higher id and has made no offer, so there is nothing this answer could
    // belong to.
    Json answer = signalObject("answer");
    answer["sdp"] = "answer 1 to offer 0";
    deliver(QStringLiteral("a"), answer);
    Json candidate = signalObject("ice");
    candidate["candidate"] = "candidate:1 1 udp 1 127.0.0.1 5000 typ host";
    candidate["sdpMLineIndex"] = 0;
    deliver(QStringLiteral("x"), candidate); // someone who has left
    settle();
    EXPECT_EQ(session->error(), std::nullopt);
    EXPECT_FALSE(session->hasPeer(QStringLiteral("x")));
    EXPECT_EQ(session->statusText(), QStringLiteral("Соединение…"));

    Json offer = signalObject("offer");
    // Does not begin with "offer", so the scripted peer rejects it as a description it cannot
    // read.
    offer["sdp"] = "not a description";
    deliver(QStringLiteral("a"), offer);
    ASSERT_TRUE(settle([&] { return session->error().has_value(); }));
    EXPECT_EQ(session->statusText(), QStringLiteral("Не удалось установить соединение."));
    // Later signals are still handled.
    offer["sdp"] = "offer 77";
    deliver(QStringLiteral("a"), offer);
    EXPECT_TRUE(settle([&] { return sentTypes(QStringLiteral("a")).back() == QLatin1String("answer"); }));
}

TEST_F(CallSessionRules, CaptureOrAnnouncementFailuresShowThePermissionText)
{
    // In the third case the capture works and the sending of the announcement throws; the text
    // shown is the same as for a refused microphone.
    const struct {
        const char* kind;
        bool captureFails;
        bool sendFails;
        const char* text;
    } cases[] = {
        {"audio", true, false, "Разрешите Tavelin доступ к микрофону."},
        {"video", true, false, "Разрешите Tavelin доступ к камере и микрофону."},
        {"audio", false, true, "Разрешите Tavelin доступ к микрофону."},
    };
    signIn(QStringLiteral("a"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const CallModel call = putCall({{QStringLiteral("a"), "joined"}, {QStringLiteral("z"), "joined"}}, c.kind);
        failSends = c.sendFails;
        // The capture is held back because each openSession() makes a new engine, whose
        // captureFails can be set only after that and before the capture completes.
        openSession(call, false);
        engine->captureFails = c.captureFails;
        engine->finishCapture();
        ASSERT_TRUE(settle([&] { return session->error().has_value(); }));
        EXPECT_EQ(session->statusText(), QString::fromUtf8(c.text));
        EXPECT_FALSE(session->dismissed()) << "the screen stays with its controls";
        // Ends this session before the call is reported anew for the next case; the engine pointer
        // is not valid again until the next openSession().
        session.reset();
        failSends = false;
    }
}

TEST_F(CallSessionRules, ControlsOnlyToggleTracksAndHangUpSendsOneEnd)
{
    signIn(QStringLiteral("a"));
    const CallModel call = putCall({{QStringLiteral("a"), "joined"}, {QStringLiteral("z"), "joined"}}, "video",
                                   "active", "2026-01-01T10:00:05.000Z");
    openSession(call);
    // The call is a video call, but before the capture there is no local stream and neither
    // pictures nor preview are shown.
    EXPECT_FALSE(session->showsVideoGrid());
    EXPECT_FALSE(session->showsLocalPreview());
    ASSERT_TRUE(settle([&] { return session->hasLocalStream() && !session->busy(); }));
    EXPECT_TRUE(session->showsLocalPreview());
    EXPECT_TRUE(session->showsVideoGrid());
    EXPECT_EQ(session->statusText(), QStringLiteral("00:05"));
    const auto peer = session->peer(QStringLiteral("z"));

    session->toggleMute();
    session->toggleCamera();
    EXPECT_TRUE(session->muted());
    EXPECT_FALSE(engine->audioEnabled);
    EXPECT_FALSE(engine->videoEnabled);
    session->toggleMute();
    EXPECT_TRUE(engine->audioEnabled);
    // Muting and switching the camera off reach the engine as flags only; a new connection would
    // show here as another pointer.
    EXPECT_EQ(session->peer(QStringLiteral("z")), peer) << "the connection stays";

    int dismissals = 0;
    QObject::connect(session.get(), &CallSession::dismissRequested, [&dismissals] { ++dismissals; });
    // Both are started without a turn of the event loop between them, so the second finds the
    // first still under way and must join it instead of sending its own request.
    auto first = session->end();
    auto second = session->end();
    EXPECT_TRUE(session->ending());
    // The second is waited for first, to show that it completes as well and is not left hanging.
    finish(std::move(second));
    finish(std::move(first));
    // Returns at once if the dismissal has already come, as it may have during the two waits
    // above.
    settle([&] { return dismissals > 0; });
    EXPECT_EQ(endRequests, 1);
    EXPECT_EQ(dismissals, 1);
}

TEST_F(CallSessionRules, AnAudioCallShowsNoPictures)
{
    signIn(QStringLiteral("a"));
    const CallModel call = putCall({{QStringLiteral("a"), "joined"}, {QStringLiteral("z"), "joined"}}, "audio",
                                   "ringing");
    openSession(call);
    ASSERT_TRUE(settle([&] { return session->hasLocalStream() && !session->busy(); }));
    EXPECT_FALSE(session->showsLocalPreview());
    EXPECT_FALSE(session->showsVideoGrid());
    // The engine records what captureUserMedia() was asked for, so this checks the request itself
    // and not only what the screen shows.
    EXPECT_FALSE(engine->video) << "no camera for an audio call";
    EXPECT_EQ(session->statusText(), QStringLiteral("Вызов…"));
}
