/*
 * Runs the media side of one call: it captures the local stream, keeps one peer connection per
 * other participant and exchanges offers, answers and candidates through AppState. Incoming
 * signals pass from _receive, which holds them until the local stream exists, to _handleSignal by
 * way of m_work. Changes of the participant list reach _syncPeers, which opens and closes
 * connections. Per-user tables record how far each negotiation has come and must be cleared
 * together with the connection. Coroutines hold a copy of m_alive and check it after waiting,
 * since the session may be destroyed meanwhile.
 */
#include "live_calls/call_session.h"

#include "live_calls/call_rules.h"
#include "state/app_state.h"
#include "state/background_task.h"

#include <algorithm>
#include <cmath>

namespace tavelin {

namespace {

const QString kConnectionFailed = QStringLiteral("Не удалось установить соединение.");

// A missing key and a value that is not a string both give an empty string, which matches none of
// the known signal types.
QString jsonString(const Json& object, const char* key)
{
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

Json description(const char* type, const QString& sdp)
{
    Json signal = Json::object();
    signal["type"] = type;
    signal["sdp"] = sdp.toStdString();
    return signal;
}

Json candidateSignal(const IceCandidate& candidate)
{
    Json signal = Json::object();
    signal["type"] = "ice";
    signal["candidate"] = candidate.candidate.toStdString();
    // An absent mid or line index is written as JSON null, which readCandidate reads back as
    // absent.
    signal["sdpMid"] = candidate.sdpMid ? Json(candidate.sdpMid->toStdString()) : Json();
    signal["sdpMLineIndex"] = candidate.sdpMLineIndex ? Json(*candidate.sdpMLineIndex) : Json();
    return signal;
}

// Only the candidate text is required. The line index may arrive as any JSON number and is cut to
// a whole one, so 1.0 becomes 1.
IceCandidate readCandidate(const Json& signal)
{
    const auto text = signal.find("candidate");
    if (text == signal.end() || !text->is_string())
        throw MediaFailure(QStringLiteral("a candidate without its text"));
    IceCandidate candidate;
    candidate.candidate = QString::fromStdString(text->get<std::string>());
    const auto mid = signal.find("sdpMid");
    if (mid != signal.end() && mid->is_string())
        candidate.sdpMid = QString::fromStdString(mid->get<std::string>());
    const auto index = signal.find("sdpMLineIndex");
    if (index != signal.end() && index->is_number())
        candidate.sdpMLineIndex = static_cast<int>(std::trunc(index->get<double>()));
    return candidate;
}

} // namespace

CallSession::CallSession(AppState& state, CallModel call, std::unique_ptr<MediaEngine> engine,
                         std::vector<Json> defaultIceServers, Clock clock, QObject* parent)
    : QObject(parent),
      m_state(state),
      m_call(std::move(call)),
      m_engine(std::move(engine)),
      m_iceServers(std::move(defaultIceServers)),
      m_clock(std::move(clock)),
      m_me(state.currentUserId())
{
    // The tick carries no data: it makes listeners read statusText again, so the duration advances
    // every second.
    m_tick.setInterval(1000);
    connect(&m_tick, &QTimer::timeout, this, &CallSession::changed);
}

// The flag falls first, because stopping the engine and closing peers can wake coroutines that
// would otherwise touch a dying object.
CallSession::~CallSession()
{
    *m_alive = false;
    m_state.removeListener(m_stateListener);
    disconnect(m_signalSubscription);
    m_tick.stop();
    // Closing fails whatever still waits on the media; those coroutines find the session gone.
    m_engine->stop();
    // The map is emptied before the peers close, so a candidate callback fired by close() finds no
    // current peer and returns.
    for (auto& [userId, peer] : std::exchange(m_peers, {}))
        peer->close();
}

// Subscribes before taking the signals that AppState kept for this call. These pass through
// _receive like live ones and therefore wait in m_buffered until _prepare has the local stream.
void CallSession::open()
{
    m_stateListener = m_state.addListener([this] { _stateChanged(); });
    m_signalSubscription = connect(&m_state, &AppState::callSignals, this, [this](const Json& event) { _receive(event); });
    for (Json& event : m_state.takePendingCallSignals(m_call.id))
        _receive(event);
    m_tick.start();
    startInBackground(_prepare());
}

// The state's copy is preferred because its participants and status are current; the copy given to
// the constructor serves when the state does not list the call.
CallModel CallSession::call() const
{
    for (const auto& held : m_state.calls()) {
        if (held->id == m_call.id)
            return *held;
    }
    return m_call;
}

QString CallSession::title() const
{
    return call().titleFor(m_me);
}

QString CallSession::avatarUrl() const
{
    return call().avatarFor(m_me).value_or(QString());
}

QString CallSession::statusText() const
{
    // An error takes the place of the ringing text and the duration.
    return m_error ? *m_error : callStatusText(call(), m_clock());
}

std::shared_ptr<PeerConnection> CallSession::peer(const QString& userId) const
{
    const auto it = m_peers.find(userId);
    return it == m_peers.end() ? nullptr : it->second;
}

std::size_t CallSession::pendingCandidates(const QString& userId) const
{
    const auto it = m_pendingCandidates.find(userId);
    return it == m_pendingCandidates.end() ? 0 : it->second.size();
}

// Loads the connection servers, captures the media, then opens the negotiation. A failed server
// load is survivable, while a failed capture or announcement ends in an error text.
QCoro::Task<> CallSession::_prepare()
{
    const std::shared_ptr<bool> alive = m_alive;
    m_preparing = true;
    try {
        auto loading = m_iceLoader ? m_iceLoader() : m_state.loadIceServers();
        std::vector<Json> servers = co_await std::move(loading);
        if (!*alive)
            co_return;
        // An empty answer counts like a failed load and leaves the defaults in place.
        if (!servers.empty())
            m_iceServers = std::move(servers);
    } catch (...) {
        if (!*alive)
            co_return;
        // The default servers stay.
    }

    try {
        co_await m_engine->captureUserMedia(isVideo());
        if (!*alive)
            co_return;
        // Mute and camera may have been toggled while the capture was waiting, so the current
        // flags are applied once it has finished.
        m_engine->setAudioEnabled(!m_muted);
        m_engine->setVideoEnabled(!m_cameraOff);
        // Must precede _syncPeers, which returns at once without a local stream.
        m_localStream = true;
        _syncPeers();
        const QStringList announcedTo = _joinedOthers();
        _announceReady();
        // A side whose id sorts first offers again on "ready": what it offered before this
        // side could answer is stale, and answering it would only race the new offer.
        for (Json& event : std::exchange(m_buffered, {})) {
            const QString sender = jsonString(event, "fromUserId");
            const QString type = jsonString(event["signal"], "type");
            // For this side "b", a buffered offer from "a" is dropped if "a" was sent "ready" just
            // now, since "a" will offer again. A buffered "ready" from "c" is kept, and makes this
            // side offer.
            const bool stale = (type == QLatin1String("offer") || type == QLatin1String("ice"))
                && offersTo(sender, m_me) && announcedTo.contains(sender);
            if (stale)
                continue;
            // _handleSignal takes the event by value, so its coroutine owns a copy and does not
            // depend on this lambda staying alive.
            m_work.enqueue([this, event = std::move(event)]() { return _handleSignal(event); });
        }
    } catch (...) {
        if (!*alive)
            co_return;
        m_error = isVideo() ? QStringLiteral("Разрешите Tavelin доступ к камере и микрофону.")
                            : QStringLiteral("Разрешите Tavelin доступ к микрофону.");
    }
    m_preparing = false;
    Q_EMIT changed();
}

void CallSession::_receive(const Json& event)
{
    // Signals of other calls come through the same AppState signal and are told apart by callId.
    if (!event.is_object() || jsonString(event, "callId") != m_call.id)
        return;
    const auto signal = event.find("signal");
    if (signal == event.end() || !signal->is_object())
        return;
    if (!m_localStream) {
        m_buffered.push_back(event);
        return;
    }
    m_work.enqueue([this, event]() { return _handleSignal(event); });
}

// Handles one signal. m_offered marks users to whom this side offers and m_described those whose
// description has been applied; together with m_localOffer they tell whether an answer is still
// awaited. After a wait the peer is compared with the current one, because _syncPeers or a reset
// may have replaced it.
QCoro::Task<> CallSession::_handleSignal(Json event)
{
    const std::shared_ptr<bool> alive = m_alive;
    if (!*alive)
        co_return;
    const QString sender = jsonString(event, "fromUserId");
    const Json signal = event["signal"];
    const QString type = jsonString(signal, "type");
    std::shared_ptr<PeerConnection> peer;
    try {
        if (type == QLatin1String("ready")) {
            // If the sender's id sorts first, the sender makes the offer and this side only waits
            // for it.
            if (!offersTo(m_me, sender))
                co_return;
            const bool waiting = hasPeer(sender) && m_offered.contains(sender) && !m_described.contains(sender)
                && m_localOffer.count(sender) != 0;
            if (waiting) {
                // The other side has just come to listen: the offer still waiting for its
                // answer is sent again, with the candidates it had, on the same connection.
                _send(sender, description("offer", m_localOffer[sender]));
                for (const IceCandidate& candidate : m_localCandidates[sender])
                    _send(sender, candidateSignal(candidate));
                co_return;
            }
            // Reached for a connection already answered or one without a stored offer: the sender
            // starts afresh, so this side does too. The reset clears m_offered, which is why the
            // mark is set after it.
            _resetPeer(sender);
            m_offered.insert(sender);
            co_await _offer(sender);
            co_return;
        }

        // Someone who is not in the call has no connection to speak for.
        if (!hasPeer(sender) && type != QLatin1String("offer") && !_isJoined(sender))
            co_return;

        if (type == QLatin1String("offer")) {
            const QString sdp = jsonString(signal, "sdp");
            if (m_described.contains(sender) && hasPeer(sender)) {
                // An identical description means a repeat, not a new connection, so the stored
                // answer can serve again without disturbing the media.
                if (m_remoteOffer[sender] == sdp) {
                    // The same offer again: its answer is on its way or lost; send it again.
                    if (m_localAnswer.count(sender))
                        _send(sender, description("answer", m_localAnswer[sender]));
                    co_return;
                }
                // A different offer over an answered connection: the other side has started
                // a fresh connection, so this side does too.
                _resetPeer(sender);
            }
            peer = _ensurePeer(sender);
            co_await peer->setRemoteDescription(QStringLiteral("offer"), sdp);
            if (!*alive || this->peer(sender) != peer)
                co_return;
            // Marked before the flush: from here on candidates go straight to the peer, while the
            // held ones are taken out only once by _flushIce.
            m_described.insert(sender);
            m_remoteOffer[sender] = sdp;
            co_await _flushIce(sender, peer);
            if (!*alive || this->peer(sender) != peer)
                co_return;
            const QString answer = co_await peer->createAnswer();
            if (!*alive || this->peer(sender) != peer)
                co_return;
            // Kept so that a repeated offer can be answered with the same text.
            m_localAnswer[sender] = answer;
            _send(sender, description("answer", answer));
        } else if (type == QLatin1String("answer")) {
            // Only an offer that waits takes an answer; a late one for an earlier connection
            // must not land on the current one.
            const bool waiting = hasPeer(sender) && m_offered.contains(sender) && !m_described.contains(sender)
                && m_localOffer.count(sender) != 0;
            if (!waiting)
                co_return;
            peer = _ensurePeer(sender);
            co_await peer->setRemoteDescription(QStringLiteral("answer"), jsonString(signal, "sdp"));
            if (!*alive || this->peer(sender) != peer)
                co_return;
            m_described.insert(sender);
            co_await _flushIce(sender, peer);
        } else if (type == QLatin1String("ice")) {
            peer = _ensurePeer(sender);
            const IceCandidate candidate = readCandidate(signal);
            // A peer connection cannot take candidates before the remote description is set, so
            // early ones are held for _flushIce.
            if (m_described.contains(sender)) {
                try {
                    co_await peer->addIceCandidate(candidate);
                } catch (const MediaFailure&) {
                    // A candidate of a connection that is gone.
                }
            } else {
                m_pendingCandidates[sender].push_back(candidate);
            }
        } else {
            _ensurePeer(sender);
        }
    } catch (...) {
        if (!*alive)
            co_return;
        // A failure on a connection that has been replaced meanwhile concerns nobody.
        if (peer && this->peer(sender) != peer)
            co_return;
        _failConnection();
    }
}

// Returns the current connection or creates one, so callers need not know which. The user is added
// to m_rendererOrder only if absent, and so keeps the same place when _resetPeer swaps the
// connection.
std::shared_ptr<PeerConnection> CallSession::_ensurePeer(const QString& userId)
{
    if (auto held = peer(userId))
        return held;
    std::shared_ptr<PeerConnection> created = m_engine->createPeerConnection(userId, m_iceServers);
    m_peers[userId] = created;
    if (!m_rendererOrder.contains(userId))
        m_rendererOrder.append(userId);
    // The connection owns this callback; a strong pointer inside it would keep the connection
    // alive for ever.
    const std::weak_ptr<PeerConnection> weak = created;
    created->onIceCandidate = [this, userId, weak](const IceCandidate& candidate) {
        const auto held = weak.lock();
        // A connection that has been replaced may still report candidates, and those must not be
        // sent as if they belonged to the new one.
        if (!held || peer(userId) != held || candidate.candidate.isEmpty())
            return;
        // Stored as well as sent, because a later "ready" repeats the waiting offer along with its
        // candidates.
        m_localCandidates[userId].push_back(candidate);
        try {
            _send(userId, candidateSignal(candidate));
        } catch (...) {
            _failConnection();
        }
    };
    created->onRemoteTrack = [this](bool) { Q_EMIT changed(); };
    Q_EMIT changed();
    return created;
}

// Callers mark the user in m_offered first. The offer text is stored only when it is about to be
// sent, so until then "ready" does not find a waiting offer to repeat.
QCoro::Task<> CallSession::_offer(QString userId)
{
    const std::shared_ptr<bool> alive = m_alive;
    if (!*alive)
        co_return;
    const std::shared_ptr<PeerConnection> peer = _ensurePeer(userId);
    try {
        const QString sdp = co_await peer->createOffer();
        if (!*alive || this->peer(userId) != peer)
            co_return;
        m_localOffer[userId] = sdp;
        _send(userId, description("offer", sdp));
    } catch (...) {
        if (!*alive || this->peer(userId) != peer)
            co_return;
        _failConnection();
    }
}

void CallSession::_closePeer(const QString& userId)
{
    const auto it = m_peers.find(userId);
    if (it != m_peers.end()) {
        const std::shared_ptr<PeerConnection> closing = it->second;
        // Removed from the map before close(), so callbacks that fire while closing no longer see
        // it as the current peer.
        m_peers.erase(it);
        closing->close();
    }
    // All negotiation state goes with the connection. A leftover m_described entry, for example,
    // would make the answer to the next offer look unexpected and be ignored.
    m_pendingCandidates.erase(userId);
    m_described.remove(userId);
    m_offered.remove(userId);
    m_localOffer.erase(userId);
    m_remoteOffer.erase(userId);
    m_localAnswer.erase(userId);
    m_localCandidates.erase(userId);
}

void CallSession::_resetPeer(const QString& userId)
{
    _closePeer(userId);
    _ensurePeer(userId);
}

QCoro::Task<> CallSession::_flushIce(QString userId, std::shared_ptr<PeerConnection> peer)
{
    const std::shared_ptr<bool> alive = m_alive;
    // The list is moved out before the first wait, so candidates added meanwhile cannot disturb
    // the loop. A refused candidate is skipped and the rest are still tried.
    std::vector<IceCandidate> waiting = std::exchange(m_pendingCandidates[userId], {});
    for (const IceCandidate& candidate : waiting) {
        try {
            co_await peer->addIceCandidate(candidate);
        } catch (const MediaFailure&) {
            // A candidate of a connection that is gone.
        }
        if (!*alive)
            co_return;
    }
}

// Reads the participants anew through call() on each use, leaving out the user's own id and
// repeated entries.
QStringList CallSession::_joinedOthers() const
{
    QStringList ids;
    for (const CallParticipant& participant : call().participants) {
        if (participant.userId != m_me && participant.state == QLatin1String("joined")
            && !ids.contains(participant.userId))
            ids << participant.userId;
    }
    return ids;
}

bool CallSession::_isJoined(const QString& userId) const
{
    return _joinedOthers().contains(userId);
}

void CallSession::_announceReady()
{
    Json ready = Json::object();
    ready["type"] = "ready";
    for (const QString& userId : _joinedOthers())
        _send(userId, ready);
}

// Brings the connections in line with the participant list. It runs on each state change of an
// unfinished call, so it must change nothing when the list is the same.
void CallSession::_syncPeers()
{
    if (!m_localStream)
        return;
    for (const QString& userId : _joinedOthers()) {
        // Read before _ensurePeer, which would make it true. For own id "a" and a newly joined
        // "b", this side creates the peer and offers once; on the side of "b" the peer is created
        // but no offer is made.
        const bool existed = hasPeer(userId);
        _ensurePeer(userId);
        if (!existed && offersTo(m_me, userId) && !m_offered.contains(userId)) {
            m_offered.insert(userId);
            m_work.enqueue([this, userId]() { return _offer(userId); });
        }
    }
    // Whoever has left or declined keeps no connection; the others' stay as they are.
    QStringList gone;
    for (const CallParticipant& participant : call().participants) {
        // A user listed both as left and as joined counts as joined and keeps the connection.
        if ((participant.state == QLatin1String("left") || participant.state == QLatin1String("declined"))
            && hasPeer(participant.userId) && !_isJoined(participant.userId))
            gone << participant.userId;
    }
    for (const QString& userId : gone) {
        _closePeer(userId);
        // Unlike a reset, leaving also gives up the place in the renderer order.
        m_rendererOrder.removeAll(userId);
        Q_EMIT changed();
    }
}

void CallSession::_stateChanged()
{
    // A finished call opens no more connections; all that remains is to ask for the page to close.
    if (call().finished()) {
        _dismissCallPage();
        return;
    }
    _syncPeers();
    Q_EMIT changed();
}

void CallSession::_dismissCallPage()
{
    // Both the state change and end() can get here for the same hang-up, and the page must be
    // asked to go only once.
    if (m_dismissed)
        return;
    m_dismissed = true;
    // Later, not from inside AppState's notification: the screen goes away in answer.
    QMetaObject::invokeMethod(this, &CallSession::dismissRequested, Qt::QueuedConnection);
}

// Asks for the page to close whether or not the service accepted the end, then passes the failure
// on to the awaiting caller. If the session is destroyed during the wait, the failure is dropped.
// Repeated calls return at once.
QCoro::Task<> CallSession::end()
{
    if (m_ending)
        co_return;
    m_ending = true;
    Q_EMIT changed();
    const std::shared_ptr<bool> alive = m_alive;
    std::exception_ptr failure;
    try {
        co_await m_state.endCall(m_call.id);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!*alive)
        co_return;
    _dismissCallPage();
    if (failure)
        std::rethrow_exception(failure);
}

void CallSession::toggleMute()
{
    m_muted = !m_muted;
    m_engine->setAudioEnabled(!m_muted);
    Q_EMIT changed();
}

void CallSession::toggleCamera()
{
    m_cameraOff = !m_cameraOff;
    m_engine->setVideoEnabled(!m_cameraOff);
    Q_EMIT changed();
}

// When m_sender is set, it takes the place of AppState's own sending for every kind of signal.
void CallSession::_send(const QString& userId, const Json& signal)
{
    if (m_sender)
        m_sender(m_call.id, userId, signal);
    else
        m_state.sendCallSignal(m_call.id, userId, signal);
}

void CallSession::_failConnection()
{
    // Once the capture or the announcement has failed, its text says more than this one.
    if (m_error && *m_error != kConnectionFailed)
        return;
    m_error = kConnectionFailed;
    Q_EMIT changed();
}

} // namespace tavelin
