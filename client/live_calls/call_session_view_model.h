#pragma once

#include "live_calls/call_session.h"
#include "state/app_state.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <map>
#include <memory>

class QVideoSink;

namespace tavelin {

class VideoSinkBridge;

// Pictures of a call for a QVideoSink (of a VideoOutput): copied on the media thread, the
// newest one set on the UI thread.
std::shared_ptr<VideoFrameSink> videoSinkBridge(QVideoSink* sink);

// The call screen's view-model: opens the call session for `callId` once both `state` and
// `callId` are set, and shows what it holds. Closing the screen (destroying this) leaves the
// call running; its connections are rebuilt when the screen opens again.
class CallSessionViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(tavelin::AppState* state READ state WRITE setState NOTIFY stateChanged)
    Q_PROPERTY(QString callId READ callId WRITE setCallId NOTIFY callIdChanged)
    Q_PROPERTY(bool ready READ ready NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString avatarUrl READ avatarUrl NOTIFY changed)
    Q_PROPERTY(QString statusText READ statusText NOTIFY changed)
    Q_PROPERTY(bool video READ video NOTIFY changed)
    Q_PROPERTY(bool muted READ muted NOTIFY changed)
    Q_PROPERTY(bool cameraOff READ cameraOff NOTIFY changed)
    Q_PROPERTY(bool ending READ ending NOTIFY changed)
    Q_PROPERTY(bool showVideoGrid READ showVideoGrid NOTIFY changed)
    Q_PROPERTY(bool showLocalPreview READ showLocalPreview NOTIFY changed)
    Q_PROPERTY(QStringList remoteUserIds READ remoteUserIds NOTIFY changed)

public:
    using EngineFactory = std::function<std::unique_ptr<MediaEngine>()>;

    explicit CallSessionViewModel(QObject* parent = nullptr);
    ~CallSessionViewModel() override;

    AppState* state() const { return m_state; }
    void setState(AppState* state);
    QString callId() const { return m_callId; }
    void setCallId(const QString& callId);

    bool ready() const { return m_session != nullptr; }
    QString title() const;
    QString avatarUrl() const;
    QString statusText() const;
    bool video() const;
    bool muted() const { return m_session && m_session->muted(); }
    bool cameraOff() const { return m_session && m_session->cameraOff(); }
    bool ending() const { return m_session && m_session->ending(); }
    bool showVideoGrid() const { return m_session && m_session->showsVideoGrid(); }
    bool showLocalPreview() const { return m_session && m_session->showsLocalPreview(); }
    QStringList remoteUserIds() const { return m_session ? m_session->remoteUserIds() : QStringList(); }

    Q_INVOKABLE void toggleMute();
    Q_INVOKABLE void toggleCamera();
    Q_INVOKABLE void hangUp();
    // The pictures of the local camera (userId empty) or of a remote participant go to the
    // QVideoSink of a VideoOutput.
    Q_INVOKABLE void attachVideo(const QString& userId, QObject* videoSink);

    CallSession* session() const { return m_session.get(); }

    // Where the media come from; the default reads the environment (MediaSettings).
    static void setEngineFactory(EngineFactory factory);

Q_SIGNALS:
    void stateChanged();
    void callIdChanged();
    void changed();
    // The screen should close: the call ended or this side hung up.
    void closeRequested();

private:
    void openWhenReady();

    QPointer<AppState> m_state;
    QString m_callId;
    std::unique_ptr<CallSession> m_session;
    std::map<QString, std::shared_ptr<VideoSinkBridge>> m_bridges;
};

} // namespace tavelin
