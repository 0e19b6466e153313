#pragma once

#include "live_calls/media_engine.h"
#include "models/call_model.h"
#include "models/instant.h"
#include "models/json.h"
#include "state/serial_queue.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace tavelin {

class AppState;

// The state of the call screen: the local capture, one peer connection per other joined
// participant (a full mesh), the exchange of descriptions and candidates through AppState's
// call signals, and the controls. The screen shows what this holds and calls its actions.
//
// Which side of a pair offers is fixed by the user ids. Each side announces "ready" once it
// has captured; the offering side then starts again from a fresh connection, unless its offer
// on the current one still waits for an answer, which it sends again instead. An offer that
// waited here for the capture from a side that will offer again after "ready" is dropped, and
// so are answers that no offer waits for: a late answer never lands on a newer connection.
class CallSession : public QObject {
    Q_OBJECT

public:
    using Clock = std::function<Instant()>;

    CallSession(AppState& state, CallModel call, std::unique_ptr<MediaEngine> engine,
                std::vector<Json> defaultIceServers, Clock clock = currentInstant, QObject* parent = nullptr);
    ~CallSession() override;

    // Where signals go and where the ICE servers come from: AppState's sendCallSignal and
    // loadIceServers unless replaced (before open()), as tests of the set-up rules do.
    using SignalSender = std::function<void(const QString& callId, const QString& userId, const Json& signal)>;
    using IceServerLoader = std::function<QCoro::Task<std::vector<Json>>()>;
    void setSignalSender(SignalSender sender) { m_sender = std::move(sender); }
    void setIceServerLoader(IceServerLoader loader) { m_iceLoader = std::move(loader); }

    // Subscribes to the signals, takes the ones that waited, starts the tick and the capture.
    void open();

    // The call as AppState holds it now, or the record the screen was opened with.
    CallModel call() const;
    bool isVideo() const { return call().kind == QLatin1String("video"); }
    QString title() const;
    QString avatarUrl() const;
    // The error when there is one, else the call's status.
    QString statusText() const;
    bool muted() const { return m_muted; }
    bool cameraOff() const { return m_cameraOff; }
    bool ending() const { return m_ending; }
    bool dismissed() const { return m_dismissed; }
    const std::optional<QString>& error() const { return m_error; }
    bool hasLocalStream() const { return m_localStream; }
    // The remote participants with a connection, in the order their connections were made.
    QStringList remoteUserIds() const { return m_rendererOrder; }
    bool showsVideoGrid() const { return isVideo() && !m_rendererOrder.isEmpty(); }
    bool showsLocalPreview() const { return isVideo() && m_localStream; }

    void toggleMute();
    void toggleCamera();
    // Hang-up: one end request however often it is asked for; the screen closes after it.
    QCoro::Task<> end();

    MediaEngine& engine() { return *m_engine; }

    // For tests: the bookkeeping of one remote participant.
    bool hasPeer(const QString& userId) const { return m_peers.count(userId) != 0; }
    std::shared_ptr<PeerConnection> peer(const QString& userId) const;
    bool offeredTo(const QString& userId) const { return m_offered.contains(userId); }
    bool describedBy(const QString& userId) const { return m_described.contains(userId); }
    std::size_t bufferedSignals() const { return m_buffered.size(); }
    std::size_t pendingCandidates(const QString& userId) const;
    // True while signals or offers are still being worked through.
    bool busy() const { return !m_work.idle() || m_preparing; }

Q_SIGNALS:
    // Anything the screen shows may have changed.
    void changed();
    // The screen should close (the call ended, or the user hung up).
    void dismissRequested();

private:
    struct PendingCandidate {
        IceCandidate candidate;
    };

    QCoro::Task<> _prepare();
    void _receive(const Json& event);
    QCoro::Task<> _handleSignal(Json event);
    std::shared_ptr<PeerConnection> _ensurePeer(const QString& userId);
    QCoro::Task<> _offer(QString userId);
    void _resetPeer(const QString& userId);
    void _closePeer(const QString& userId);
    QCoro::Task<> _flushIce(QString userId, std::shared_ptr<PeerConnection> peer);
    void _announceReady();
    void _syncPeers();
    void _stateChanged();
    void _dismissCallPage();
    void _send(const QString& userId, const Json& signal);
    void _failConnection();
    QStringList _joinedOthers() const;
    bool _isJoined(const QString& userId) const;

    AppState& m_state;
    CallModel m_call;
    std::unique_ptr<MediaEngine> m_engine;
    std::vector<Json> m_iceServers;
    Clock m_clock;
    QString m_me;
    SignalSender m_sender;
    IceServerLoader m_iceLoader;

    std::map<QString, std::shared_ptr<PeerConnection>> m_peers;
    QStringList m_rendererOrder;
    std::map<QString, std::vector<IceCandidate>> m_pendingCandidates;
    QSet<QString> m_described;
    QSet<QString> m_offered;
    // Per peer, on the current connection: the offer made, the remote offer answered, the
    // answer given and the local candidates sent, for sending again.
    std::map<QString, QString> m_localOffer;
    std::map<QString, QString> m_remoteOffer;
    std::map<QString, QString> m_localAnswer;
    std::map<QString, std::vector<IceCandidate>> m_localCandidates;

    bool m_localStream = false;
    bool m_preparing = false;
    std::vector<Json> m_buffered;
    QMetaObject::Connection m_signalSubscription;
    QMetaObject::Connection m_stateListener;
    QTimer m_tick;
    bool m_muted = false;
    bool m_cameraOff = false;
    bool m_ending = false;
    bool m_dismissed = false;
    std::optional<QString> m_error;
    // Signal handling and offers, strictly one after another in arrival order.
    SerialQueue m_work;
    // Coroutines that outlive the session see this turn false and stop.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace tavelin
