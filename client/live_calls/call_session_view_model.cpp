/*
 * Connects a call session to the call screen: it opens the session once the state and the call id
 * are set and the call is found, then forwards its readings, actions and signals. Pictures take a
 * separate path: present() copies them on the media thread and queues a delivery, and the UI
 * thread gives the newest one to the video sink. The bridges are kept per user id outside the
 * session, so a sink may be attached before or after it opens. The session holds a reference to
 * the state and is therefore dropped before the state is swapped.
 */
#include "call_session_view_model.h"

#include "state/background_task.h"

#include <QMetaObject>
#include <QMutex>
#include <QVideoFrame>
#include <QVideoSink>

#include <cstring>

namespace tavelin {

// Hands decoded pictures to a QVideoSink: the copy into a QVideoFrame happens on the media
// thread; the UI thread only sets the newest frame (older ones that it had no time for are
// skipped), and Qt Multimedia converts the colours on the GPU.
class VideoSinkBridge final : public VideoFrameSink, public std::enable_shared_from_this<VideoSinkBridge> {
public:
    // Must run on the UI thread, because the context belongs to the thread that creates it and
    // queued deliveries run there. The bridge must be owned by a shared_ptr, or weak_from_this()
    // in present() is empty and no frame arrives.
    explicit VideoSinkBridge(QVideoSink* sink) : m_sink(sink), m_context(new QObject()) {}
    // The last holder may be a media thread: the context goes on the UI thread.
    ~VideoSinkBridge() override { m_context->deleteLater(); }

    void present(const VideoFrameView& view) override
    {
        QVideoFrame frame(QVideoFrameFormat(QSize(view.width, view.height), QVideoFrameFormat::Format_YUV420P));
        if (!frame.map(QVideoFrame::WriteOnly))
            return;
        for (int plane = 0; plane < 3; ++plane) {
            // The two chroma planes have half the size, rounded up for odd edges: a 5x3 picture
            // has chroma planes of 3x2.
            const int rows = plane == 0 ? view.height : (view.height + 1) / 2;
            const int width = plane == 0 ? view.width : (view.width + 1) / 2;
            uchar* target = frame.bits(plane);
            const int targetStride = frame.bytesPerLine(plane);
            // Copied row by row, because the source and the target may pad their rows to different
            // strides.
            for (int row = 0; row < rows; ++row)
                std::memcpy(target + row * targetStride, view.planes[plane] + row * view.strides[plane], width);
        }
        frame.unmap();
        QMutexLocker lock(&m_mutex);
        m_latest = frame;
        // A delivery already queued will take whatever m_latest holds when it runs, so a slow UI
        // thread gathers no backlog.
        if (m_posted)
            return;
        m_posted = true;
        QMetaObject::invokeMethod(
            m_context,
            [weak = weak_from_this()] {
                if (auto self = weak.lock())
                    self->deliver();
            },
            Qt::QueuedConnection);
    }

private:
    void deliver()
    {
        QVideoFrame frame;
        {
            QMutexLocker lock(&m_mutex);
            // The frame is taken and the flag cleared under one lock, so a picture that arrives
            // later posts a new delivery. The sink is called after the lock is released, so
            // present() does not wait for it.
            frame = std::exchange(m_latest, QVideoFrame());
            m_posted = false;
        }
        if (m_sink && frame.isValid())
            m_sink->setVideoFrame(frame);
    }

    QPointer<QVideoSink> m_sink; // used on the UI thread only
    QObject* m_context;          // lives on the UI thread
    QMutex m_mutex;
    QVideoFrame m_latest;
    bool m_posted = false;
};

std::shared_ptr<VideoFrameSink> videoSinkBridge(QVideoSink* sink)
{
    return std::make_shared<VideoSinkBridge>(sink);
}

namespace {

CallSessionViewModel::EngineFactory& engineFactory()
{
    // Shared by all view-models and empty until set; a new factory affects sessions opened
    // afterwards.
    static CallSessionViewModel::EngineFactory factory;
    return factory;
}

std::vector<Json> stunServers(const QStringList& urls)
{
    // No URLs give an empty list, not an entry without addresses; two URLs give one entry whose
    // array holds both.
    std::vector<Json> servers;
    if (urls.isEmpty())
        return servers;
    Json server = Json::object();
    server["urls"] = Json::array();
    for (const QString& url : urls)
        server["urls"].push_back(url.toStdString());
    servers.push_back(server);
    return servers;
}

} // namespace

CallSessionViewModel::CallSessionViewModel(QObject* parent) : QObject(parent) {}

CallSessionViewModel::~CallSessionViewModel()
{
    // Members are destroyed in reverse order, which would take m_bridges first; the reset ends the
    // session while they still exist.
    m_session.reset();
}

void CallSessionViewModel::setEngineFactory(EngineFactory factory)
{
    engineFactory() = std::move(factory);
}

void CallSessionViewModel::setState(AppState* state)
{
    if (m_state == state)
        return;
    m_session.reset();
    if (m_state)
        disconnect(m_state, &QObject::destroyed, this, nullptr);
    m_state = state;
    // The session must not outlive the state it listens to.
    if (m_state)
        connect(m_state, &QObject::destroyed, this, [this] { m_session.reset(); Q_EMIT changed(); });
    Q_EMIT stateChanged();
    openWhenReady();
}

void CallSessionViewModel::setCallId(const QString& callId)
{
    if (m_callId == callId)
        return;
    m_callId = callId;
    Q_EMIT callIdChanged();
    openWhenReady();
}

void CallSessionViewModel::openWhenReady()
{
    if (m_session || !m_state || m_callId.isEmpty())
        return;
    std::optional<CallModel> call;
    // Either slot may be null. The call list is searched afterwards, and its matches count only if
    // neither slot had the id.
    for (const CallPtr& held : {m_state->activeCall(), m_state->incomingCall()}) {
        if (held && held->id == m_callId)
            call = *held;
    }
    for (const CallPtr& held : m_state->calls()) {
        if (!call && held->id == m_callId)
            call = *held;
    }
    if (!call)
        return;
    const MediaSettings settings = MediaSettings::fromEnvironment();
    std::unique_ptr<MediaEngine> engine = engineFactory() ? engineFactory()() : makeGstMediaEngine(settings);
    m_session = std::make_unique<CallSession>(*m_state, *call, std::move(engine),
                                              stunServers(settings.fallbackStunServers));
    // The signals are connected and the earlier sinks handed over before open(), so what it emits
    // or starts finds its receivers.
    connect(m_session.get(), &CallSession::changed, this, &CallSessionViewModel::changed);
    connect(m_session.get(), &CallSession::dismissRequested, this, &CallSessionViewModel::closeRequested);
    for (const auto& [userId, bridge] : m_bridges)
        m_session->engine().setVideoSink(userId, bridge);
    m_session->open();
    Q_EMIT changed();
}

QString CallSessionViewModel::title() const
{
    return m_session ? m_session->title() : QString();
}

QString CallSessionViewModel::avatarUrl() const
{
    return m_session ? m_session->avatarUrl() : QString();
}

QString CallSessionViewModel::statusText() const
{
    return m_session ? m_session->statusText() : QString();
}

bool CallSessionViewModel::video() const
{
    return m_session && m_session->isVideo();
}

void CallSessionViewModel::toggleMute()
{
    if (m_session)
        m_session->toggleMute();
}

void CallSessionViewModel::toggleCamera()
{
    if (m_session)
        m_session->toggleCamera();
}

void CallSessionViewModel::hangUp()
{
    if (!m_session)
        return;
    // A failed end request closes the screen all the same and shows nothing.
    startInBackground(m_session->end());
}

void CallSessionViewModel::attachVideo(const QString& userId, QObject* videoSink)
{
    auto* sink = qobject_cast<QVideoSink*>(videoSink);
    if (!sink)
        return;
    // Stored even without a session, for openWhenReady() to pass on; a later sink for the same
    // user replaces this one.
    auto bridge = std::make_shared<VideoSinkBridge>(sink);
    m_bridges[userId] = bridge;
    if (m_session)
        m_session->engine().setVideoSink(userId, bridge);
}

} // namespace tavelin
