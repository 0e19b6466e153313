// The WebRTC facility on GStreamer: one pipeline per call screen with the capture (encoded
// once, shared through tees) and one webrtcbin per remote participant in a bin of its own,
// together with the decoding of what that participant sends.
#include "live_calls/media_engine.h"

#define GST_USE_UNSTABLE_API
#include <gst/app/gstappsink.h>
#include <gst/audio/audio.h>
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/video/video.h>
#include <gst/webrtc/webrtc.h>

#include <QCoreApplication>
#include <QObject>
#include <QPointer>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTimer>
#include <QUrl>

#include <atomic>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>

namespace tavelin {

namespace {

// The payload numbers appear twice: here for the payloaders' "pt" property and as text in the caps
// strings below. The two have to stay equal, since the caps filter behind each payloader lets
// through nothing but the number in its string.
constexpr int kOpusPayload = 96;
constexpr int kVp8Payload = 97;
// The time from starting the pipeline until a first buffer of each requested stream has been
// reported; after it the capture is given up and its result rejected.
constexpr int kCaptureTimeoutMs = 10000;

// Used in two places that must agree: as the caps filter behind the payloader and as the codec
// preference of each connection's transceiver. What is negotiated with the participant is then
// exactly what the shared encoder already produces.
const char* kAudioRtpCaps
    = "application/x-rtp,media=audio,encoding-name=OPUS,payload=96,clock-rate=48000,encoding-params=(string)2";
const char* kVideoRtpCaps = "application/x-rtp,media=video,encoding-name=VP8,payload=97,clock-rate=90000";

void ensureGstreamer()
{
    // Each engine's constructor comes through here, but the library is initialised by the first
    // one alone; call_once also makes a concurrent second caller wait until that has finished.
    static std::once_flag once;
    std::call_once(once, [] { gst_init(nullptr, nullptr); });
}

std::int64_t monotonicNs()
{
    // GLib's clock counts microseconds, hence the factor: 2,500,000 µs becomes 2,500,000,000 ns.
    // Being monotonic, it does not jump when the wall clock is set, so differences between two
    // readings stay meaningful.
    return static_cast<std::int64_t>(g_get_monotonic_time()) * 1000;
}

// Runs fn on the UI thread (the thread of `context`); dropped when context has gone.
template <typename Fn>
void onUiThread(QObject* context, Fn fn)
{
    // The call is queued even when the caller is already on the UI thread, so fn runs from the
    // event loop after the current code has returned, and calls posted by one thread keep their
    // order.
    QMetaObject::invokeMethod(context, std::move(fn), Qt::QueuedConnection);
}

GstElement* make(const char* factory, const char* name = nullptr)
{
    GstElement* element = gst_element_factory_make(factory, name);
    // The factory yields null when the plugin that provides the element is not installed. Throwing
    // spares the callers a check per element; captureUserMedia() turns the exception into a
    // rejected result. A returned element has a floating reference, which the bin it is added to
    // takes over.
    if (!element)
        throw MediaFailure(QStringLiteral("GStreamer element %1 is missing").arg(QLatin1String(factory)));
    return element;
}

GstElement* capsFilter(const char* caps)
{
    // The filter keeps its own reference to the caps, so the parsed ones are released here.
    GstElement* filter = make("capsfilter");
    GstCaps* parsed = gst_caps_from_string(caps);
    g_object_set(filter, "caps", parsed, nullptr);
    gst_caps_unref(parsed);
    return filter;
}

// Links a chain of elements already in one bin; false when a link fails.
bool linkChain(std::initializer_list<GstElement*> chain)
{
    // Starts as null so that the first element is merely remembered; from the second on, each is
    // linked to the one before it. For {a, b, c} that makes the links a-b and b-c.
    GstElement* previous = nullptr;
    for (GstElement* element : chain) {
        if (previous && !gst_element_link(previous, element))
            return false;
        previous = element;
    }
    return true;
}

void addAll(GstBin* bin, std::initializer_list<GstElement*> elements)
{
    // Adding hands the element's floating reference to the bin, which from then on owns it. That
    // is why raw element pointers elsewhere in this code are not released one by one.
    for (GstElement* element : elements)
        gst_bin_add(bin, element);
}

// "stun:host:port" and "turn:host:port?transport=udp" as the service gives them, in the URI
// forms that webrtcbin takes.
QString webrtcbinServer(const QString& url, const QString& username, const QString& credential)
{
    const int colon = url.indexOf(QLatin1Char(':'));
    if (colon < 0)
        return {};
    const QString scheme = url.left(colon).toLower();
    QString rest = url.mid(colon + 1);
    while (rest.startsWith(QLatin1Char('/')))
        rest.remove(0, 1);
    if (scheme == QLatin1String("stun"))
        return QStringLiteral("stun://") + rest;
    if (scheme == QLatin1String("turn") || scheme == QLatin1String("turns")) {
        // Both parts are percent-encoded because a ':' or '@' inside a user name or credential
        // would otherwise be read as the separators of the URI.
        const QString auth = QString::fromLatin1(QUrl::toPercentEncoding(username)) + QLatin1Char(':')
            + QString::fromLatin1(QUrl::toPercentEncoding(credential)) + QLatin1Char('@');
        return scheme + QStringLiteral("://") + auth + rest;
    }
    return {};
}

QStringList serverUrls(const Json& server)
{
    // "urls" may be one string or an array of strings. A missing key, another type or a non-string
    // entry contributes nothing, so a malformed server entry leaves the others usable.
    QStringList urls;
    const auto it = server.find("urls");
    if (it == server.end())
        return urls;
    if (it->is_string())
        urls << QString::fromStdString(it->get<std::string>());
    else if (it->is_array()) {
        for (const Json& url : *it) {
            if (url.is_string())
                urls << QString::fromStdString(url.get<std::string>());
        }
    }
    return urls;
}

QString jsonText(const Json& object, const char* key)
{
    // A missing key and a value that is not a string both give an empty text, so a STUN entry
    // without credentials needs no special case.
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

// The media ids of a session description, in m-line order.
QStringList mediaIds(const QString& sdp)
{
    // The position in the list is the m-line index. Two sections with "a=mid:0" and "a=mid:1" give
    // ["0", "1"]; lines before the first "m=" belong to the whole session and are passed over
    // while section is still -1.
    QStringList ids;
    int section = -1;
    for (const QString& line : sdp.split(QRegularExpression(QStringLiteral("\r?\n")))) {
        if (line.startsWith(QLatin1String("m="))) {
            ++section;
            // The empty placeholder keeps the index right for a section that carries no mid;
            // without it the ids of later sections would move up by one and candidates would be
            // matched to the wrong media.
            ids << QString();
        } else if (section >= 0 && line.startsWith(QLatin1String("a=mid:"))) {
            ids[section] = line.mid(6).trimmed();
        }
    }
    return ids;
}

// What one remote participant's decoding counts, written on media threads.
struct Counters {
    // Atomic because the pad probes write these on media threads while remoteStats() reads them on
    // the caller's thread. Each value is consistent by itself, but a set of them read together is
    // not one snapshot.
    std::atomic<std::uint64_t> audioBuffers{0};
    std::atomic<double> audioLevel{0};
    std::atomic<std::uint64_t> videoFrames{0};
    // Zero means that nothing has arrived yet; the first buffer replaces it and later ones leave
    // it alone.
    std::atomic<std::int64_t> firstAudioAtNs{0};
    std::atomic<std::int64_t> firstVideoAtNs{0};
    // The running window of the level (media thread of the audio branch only).
    double sumSquares = 0;
    // Samples summed since the last level was published; it returns to zero together with
    // sumSquares.
    std::uint64_t samples = 0;
};

class GstMediaEngine;

// Pictures of one stream go to whatever sink is set for it at the time.
struct SinkSlot {
    // Guards the pointer below, which setVideoSink(), createPeerConnection() and close() replace
    // while a media thread may be about to present a picture.
    std::mutex mutex;
    std::shared_ptr<VideoFrameSink> sink;

    void present(GstSample* sample)
    {
        // The pointer is copied under the lock and used after it is released. A slow sink
        // therefore does not block whoever sets another one, and a sink replaced in the middle of
        // a picture stays alive until its present() has returned.
        std::shared_ptr<VideoFrameSink> target;
        {
            std::lock_guard lock(mutex);
            target = sink;
        }
        if (!target)
            return;
        GstVideoInfo info;
        if (!gst_video_info_from_caps(&info, gst_sample_get_caps(sample)))
            return;
        GstVideoFrame frame;
        if (!gst_video_frame_map(&frame, &info, gst_sample_get_buffer(sample), GST_MAP_READ))
            return;
        // The view points straight into the mapped buffer, so its planes are valid only until the
        // unmap below; a sink that needs the picture later has to copy it within present().
        // Reading three planes relies on the I420 caps filter in front of both frame sinks.
        VideoFrameView view;
        view.width = GST_VIDEO_FRAME_WIDTH(&frame);
        view.height = GST_VIDEO_FRAME_HEIGHT(&frame);
        for (int plane = 0; plane < 3; ++plane) {
            view.planes[plane] = static_cast<const std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, plane));
            view.strides[plane] = GST_VIDEO_FRAME_PLANE_STRIDE(&frame, plane);
        }
        target->present(view);
        gst_video_frame_unmap(&frame);
    }
};

GstFlowReturn onSinkSample(GstAppSink* appsink, gpointer data)
{
    // Pulling passes a reference to this function, which it gives back below after the slot has
    // used the picture. A missing sample is still answered with OK, because an error would stop
    // the stream.
    GstSample* sample = gst_app_sink_pull_sample(appsink);
    if (!sample)
        return GST_FLOW_OK;
    static_cast<SinkSlot*>(data)->present(sample);
    gst_sample_unref(sample);
    return GST_FLOW_OK;
}

// An appsink that hands its pictures to `slot` (which must outlive the element's streaming).
GstElement* frameSink(SinkSlot* slot, const char* name = nullptr)
{
    GstElement* sink = make("appsink", name);
    // Without "sync" a picture is shown as soon as it arrives rather than at its clock time. One
    // buffer with "drop" means that a slow sink loses the older picture, instead of the queue
    // growing or blocking the stream.
    g_object_set(sink, "sync", FALSE, "max-buffers", 1, "drop", TRUE, "emit-signals", FALSE, nullptr);
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = onSinkSample;
    // The callbacks structure is copied by the appsink and may be a local; the slot is kept as a
    // bare pointer, which is where the lifetime rule above comes from.
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, slot, nullptr);
    return sink;
}

class GstPeer;

// Whatever GStreamer's threads need to reach a peer: they post to the UI thread and find the
// peer there, if it still exists.
struct PeerHandle {
    // Weak, so that a callback on its way does not keep a closed connection alive. The posted
    // functions lock it on the UI thread and do nothing if that fails.
    std::weak_ptr<GstPeer> peer;
    QPointer<QObject> ui;
};

// One connection to a remote participant. createPeerConnection() calls build() once, and after
// that the peer is used from the UI thread while GStreamer's callbacks reach it through m_handle.
// Results handed out are tracked until close(), which rejects those still open, so no coroutine
// waits for a connection that has gone. It has to be owned by a shared_ptr, since build() and the
// promises take weak references to it.
class GstPeer final : public PeerConnection, public std::enable_shared_from_this<GstPeer> {
public:
    GstPeer(GstMediaEngine& engine, QString remoteUserId) : m_engine(&engine), m_remoteUserId(std::move(remoteUserId))
    {
    }
    // Dropping the last reference ends the connection as well; when close() was called before,
    // this does nothing.
    ~GstPeer() override { close(); }

    void build(GstElement* pipeline, GstElement* audioTee, GstElement* videoTee, const MediaSettings& settings,
               const std::vector<Json>& iceServers, QObject* ui);

    Completion<QString> createOffer() override { return describe(true); }
    Completion<QString> createAnswer() override { return describe(false); }
    Completion<Done> setRemoteDescription(const QString& type, const QString& sdp) override;
    Completion<Done> addIceCandidate(const IceCandidate& candidate) override;
    void close() override;

    std::shared_ptr<Counters> counters() const { return m_counters; }
    SinkSlot& videoSlot() { return m_videoSlot; }
    const QString& remoteUserId() const { return m_remoteUserId; }

private:
    Completion<QString> describe(bool offer);
    void setLocal(GstWebRTCSessionDescription* description, Completion<QString> done, QString text);
    // The stored copy shares its state with the one the caller awaits, so failPending() can reject
    // that very result. Completed entries stay in the list without harm, since completing a second
    // time has no effect.
    void track(Completion<QString> pending) { m_pendingTexts.push_back(pending); }
    void track(Completion<Done> pending) { m_pendingDone.push_back(pending); }
    void failPending();
    // Runs step once every sending pad has its caps (a description made earlier would leave
    // that stream out), or after two seconds at the latest.
    void whenSendersReady(std::function<void(GstPeer&)> step, int attemptsLeft = 200);

    static void iceCandidateFound(GstElement* webrtc, guint mlineIndex, gchar* candidate, gpointer data);
    static void onPadAdded(GstElement* webrtc, GstPad* pad, gpointer data);
    void addReceiveChain(GstPad* pad);
    void linkTee(GstElement* tee, GstPad* target);

    GstMediaEngine* m_engine;
    QString m_remoteUserId;
    GstElement* m_pipeline = nullptr;
    GstElement* m_bin = nullptr;
    GstElement* m_webrtc = nullptr;
    std::vector<std::pair<GstElement*, GstPad*>> m_teePads; // tee, its request pad
    std::vector<GstPad*> m_senderPads;                       // webrtcbin's sink pads, held
    // User data of the webrtcbin signals, created in build() and owned here. It must outlive all
    // callbacks, so close() deletes it only after the bin has stopped.
    PeerHandle* m_handle = nullptr;
    QPointer<QObject> m_ui;
    bool m_closed = false;
    bool m_playAudio = true;
    // Set once the local description has been applied; turns the m-line index of a found candidate
    // into its media id.
    QStringList m_localMids;
    // Set once the remote description has been applied; used to check the index of the
    // participant's candidates or to find it from the media id. Empty means that no description is
    // known yet.
    QStringList m_remoteMids;
    std::vector<Completion<QString>> m_pendingTexts;
    std::vector<Completion<Done>> m_pendingDone;
    std::shared_ptr<Counters> m_counters = std::make_shared<Counters>();
    SinkSlot m_videoSlot;
};

// Owns the one capture pipeline and remembers the connections fed from its tees. A capture counts
// as present once first buffers have arrived, which media threads report by posting to the UI
// thread; connections made after that attach themselves to the tees and can come and go while the
// pipeline runs. The connections belong to their callers, but stop() closes all that still exist
// before it takes the pipeline down.
class GstMediaEngine final : public MediaEngine {
public:
    explicit GstMediaEngine(MediaSettings settings) : m_settings(std::move(settings))
    {
        ensureGstreamer();
        // The context for everything posted by media threads. It belongs to the thread that
        // constructs the engine, and so decides where the posted functions run.
        m_ui = new QObject();
    }
    ~GstMediaEngine() override
    {
        // The pipeline has to be stopped while m_ui and the other members still exist, because its
        // probes and handlers use them. Deleting m_ui afterwards also discards posted calls that
        // have not run.
        stop();
        delete m_ui;
    }

    Completion<Done> captureUserMedia(bool video) override;
    bool hasLocalStream() const override { return m_captured; }
    bool hasLocalVideo() const override { return m_captured && m_video; }
    std::shared_ptr<PeerConnection> createPeerConnection(const QString& remoteUserId,
                                                         const std::vector<Json>& iceServers) override;
    void setAudioEnabled(bool enabled) override
    {
        // Remembered as well as applied: before the capture is built there is no volume element,
        // and buildCapture() then starts it with this value. Muting turns the samples into
        // silence, so the stream goes on and nothing has to be renegotiated.
        m_audioEnabled = enabled;
        if (m_volume)
            g_object_set(m_volume, "mute", enabled ? FALSE : TRUE, nullptr);
    }
    // Sets the flag and nothing more; the probe blankWhenCameraOff() reads it on the media thread
    // for each picture, so the change takes effect with the next one.
    void setVideoEnabled(bool enabled) override { m_videoEnabled = enabled; }
    void stop() override;

    void setVideoSink(const QString& remoteUserId, std::shared_ptr<VideoFrameSink> sink) override
    {
        std::lock_guard lock(m_sinksMutex);
        // Kept even when the participant has no connection yet: createPeerConnection() looks it up
        // through sinkFor(). An empty id stands for the local preview.
        m_sinks[remoteUserId] = sink;
        if (remoteUserId.isEmpty()) {
            std::lock_guard slotLock(m_localSlot.mutex);
            m_localSlot.sink = sink;
            return;
        }
        const auto peer = m_peers.find(remoteUserId);
        if (peer != m_peers.end()) {
            // The entry may outlive its connection, since the map holds it weakly; in that case
            // the remembered sink is all that changes.
            if (auto held = peer->second.lock()) {
                std::lock_guard slotLock(held->videoSlot().mutex);
                held->videoSlot().sink = sink;
            }
        }
    }

    RemoteMediaStats remoteStats(const QString& remoteUserId) const override
    {
        // An unknown participant and one whose connection has gone both get this untouched value,
        // so callers need not ask first whether a connection exists.
        RemoteMediaStats stats;
        const auto peer = m_peers.find(remoteUserId);
        if (peer == m_peers.end())
            return stats;
        const auto held = peer->second.lock();
        if (!held)
            return stats;
        const auto& counters = *held->counters();
        stats.audioBuffers = counters.audioBuffers.load();
        stats.audioLevel = counters.audioLevel.load();
        stats.videoFrames = counters.videoFrames.load();
        stats.firstAudioAtNs = counters.firstAudioAtNs.load();
        stats.firstVideoAtNs = counters.firstVideoAtNs.load();
        return stats;
    }

    std::shared_ptr<VideoFrameSink> sinkFor(const QString& remoteUserId)
    {
        std::lock_guard lock(m_sinksMutex);
        const auto it = m_sinks.find(remoteUserId);
        return it == m_sinks.end() ? nullptr : it->second;
    }

    bool pipelineRunning() const { return m_pipeline != nullptr; }

private:
    void buildCapture(bool video);
    static GstPadProbeReturn blankWhenCameraOff(GstPad* pad, GstPadProbeInfo* info, gpointer data);
    static GstPadProbeReturn firstCaptured(GstPad* pad, GstPadProbeInfo* info, gpointer data);
    static GstBusSyncReply onBusMessage(GstBus* bus, GstMessage* message, gpointer data);
    void captureArrived(bool video);
    void captureFailed(const QString& reason);

    MediaSettings m_settings;
    QObject* m_ui = nullptr;
    GstElement* m_pipeline = nullptr;
    // The tees and the volume element are borrowed from the pipeline, which owns them. stop() sets
    // them to null together with it.
    GstElement* m_audioTee = nullptr;
    GstElement* m_videoTee = nullptr;
    GstElement* m_volume = nullptr;
    bool m_video = false;
    bool m_captured = false;
    bool m_audioSeen = false;
    bool m_videoSeen = false;
    std::atomic<bool> m_audioEnabled{true};
    std::atomic<bool> m_videoEnabled{true};
    // Holds a value exactly while a capture is waiting for its first buffers. Whoever completes it
    // takes it out first, so arrival, failure and stop() cannot both act on the same request.
    std::optional<Completion<Done>> m_capturing;
    std::unique_ptr<QTimer> m_captureTimeout;
    // Weak, so that the map does not keep a connection open after its owner has let go of it.
    std::map<QString, std::weak_ptr<GstPeer>> m_peers;
    std::mutex m_sinksMutex;
    std::map<QString, std::shared_ptr<VideoFrameSink>> m_sinks;
    SinkSlot m_localSlot;
    // Posted from media threads; guards against the engine having gone.
    std::shared_ptr<GstMediaEngine*> m_self = std::make_shared<GstMediaEngine*>(this);
};

// --- capture -------------------------------------------------------------------------------

struct EngineProbe {
    // The engine's m_self is the owner of what this points to, so locking it fails once the engine
    // has been destroyed. The check is made on the UI thread, inside the posted function.
    std::weak_ptr<GstMediaEngine*> engine;
    QPointer<QObject> ui;
    bool video = false;
    std::atomic<bool>* videoEnabled = nullptr;
};

// Builds the audio branch and, if asked, the video branch, each ending in a tee that connections
// attach to later. Encoding happens in front of the tees, so its cost does not grow with the
// number of participants. It throws when an element is missing or a link fails, leaving a partly
// built pipeline for the caller to stop.
void GstMediaEngine::buildCapture(bool video)
{
    m_pipeline = gst_pipeline_new("call");
    GstBin* bin = GST_BIN(m_pipeline);

    GstElement* audioSource = nullptr;
    if (m_settings.testMicrophone) {
        audioSource = make("audiotestsrc");
        // 20 ms buffers, as the encoder takes them.
        g_object_set(audioSource, "is-live", TRUE, "wave", 0 /* sine */, "freq", 440.0, "volume", 0.5,
                     "samplesperbuffer", 960, nullptr);
    } else {
        audioSource = make("pulsesrc");
    }
    GstElement* audioConvert = make("audioconvert");
    GstElement* audioResample = make("audioresample");
    // One channel at 48 kHz, the rate of the RTP caps behind the encoder; the converter and
    // resampler in front adapt whatever the source delivers.
    GstElement* rawAudio = capsFilter("audio/x-raw,rate=48000,channels=1");
    m_volume = make("volume");
    // Applied before the first sample flows, so a microphone switched off before the call is
    // silent from the start.
    g_object_set(m_volume, "mute", m_audioEnabled ? FALSE : TRUE, nullptr);
    // The queue gives the encoder a thread of its own, so encoding time does not hold up reading
    // from the source.
    GstElement* audioQueue = make("queue");
    GstElement* opus = make("opusenc");
    // Voice at 32 kbit/s; complexity 5 halves the encoder's work for a barely audible loss.
    g_object_set(opus, "bitrate", 32000, "complexity", 5, nullptr);
    GstElement* opusPay = make("rtpopuspay");
    g_object_set(opusPay, "pt", kOpusPayload, nullptr);
    GstElement* audioRtp = capsFilter(kAudioRtpCaps);
    m_audioTee = make("tee", "audio_tee");
    // The capture starts before any connection exists. Without this the tee would answer the first
    // buffer with "not linked", and the source would stop with an error.
    g_object_set(m_audioTee, "allow-not-linked", TRUE, nullptr);
    addAll(bin, {audioSource, audioConvert, audioResample, rawAudio, m_volume, audioQueue, opus, opusPay, audioRtp,
                 m_audioTee});
    if (!linkChain({audioSource, audioConvert, audioResample, rawAudio, m_volume, audioQueue, opus, opusPay, audioRtp,
                    m_audioTee}))
        throw MediaFailure(QStringLiteral("the audio capture could not be linked"));

    // The probe owns this structure through the delete function, which runs when the probe is
    // removed, be it after its first buffer or with the pipeline.
    auto* audioProbe = new EngineProbe{m_self, m_ui, false, nullptr};
    GstPad* audioOut = gst_element_get_static_pad(m_volume, "src");
    gst_pad_add_probe(audioOut, GST_PAD_PROBE_TYPE_BUFFER, firstCaptured, audioProbe,
                      [](gpointer data) { delete static_cast<EngineProbe*>(data); });
    gst_object_unref(audioOut);

    if (!video)
        return;

    GstElement* videoSource = nullptr;
    if (m_settings.testCamera) {
        videoSource = make("videotestsrc");
        // Colour bars that scroll: a picture in every crop, and motion for the encoder.
        g_object_set(videoSource, "is-live", TRUE, "pattern", 0 /* smpte */, "horizontal-speed", 4, nullptr);
    } else {
        videoSource = make("autovideosrc");
    }
    const QByteArray rawCaps = QStringLiteral("video/x-raw,format=I420,width=%1,height=%2,framerate=%3/1")
                                   .arg(m_settings.videoWidth)
                                   .arg(m_settings.videoHeight)
                                   .arg(m_settings.videoFramerate)
                                   .toLatin1();
    GstElement* videoConvert = make("videoconvert");
    GstElement* videoScale = make("videoscale");
    GstElement* videoRate = make("videorate");
    GstElement* rawVideo = capsFilter(rawCaps.constData());
    GstElement* rawTee = make("tee", "raw_video_tee");
    GstElement* previewQueue = make("queue");
    // A leaky queue of this kind throws away its oldest buffer when full. With room for one, a
    // slow preview misses pictures but does not hold back the raw tee, and with it the encoder.
    g_object_set(previewQueue, "leaky", 2, "max-size-buffers", 1, nullptr);
    GstElement* preview = frameSink(&m_localSlot, "local_preview");
    GstElement* encodeQueue = make("queue");
    g_object_set(encodeQueue, "leaky", 2, "max-size-buffers", 2, nullptr);
    GstElement* vp8 = make("vp8enc");
    // Tuned for low delay: the shortest deadline, no look-ahead and a fast encoder setting. A key
    // frame comes at least every 60 pictures, which at 30 pictures a second is every 2 seconds;
    // this bounds how long a participant who joins later waits for a picture that can be decoded
    // by itself.
    g_object_set(vp8, "deadline", G_GINT64_CONSTANT(1), "cpu-used", 8, "target-bitrate", 800000, "keyframe-max-dist",
                 60, "error-resilient", 1, "lag-in-frames", 0, "threads", 2, nullptr);
    GstElement* vp8Pay = make("rtpvp8pay");
    g_object_set(vp8Pay, "pt", kVp8Payload, "picture-id-mode", 2, nullptr);
    GstElement* videoRtp = capsFilter(kVideoRtpCaps);
    m_videoTee = make("tee", "video_tee");
    g_object_set(m_videoTee, "allow-not-linked", TRUE, nullptr);
    addAll(bin, {videoSource, videoConvert, videoScale, videoRate, rawVideo, rawTee, previewQueue, preview, encodeQueue,
                 vp8, vp8Pay, videoRtp, m_videoTee});
    // Three chains, because the raw tee splits the picture: one branch goes to the local preview,
    // the other through the encoder to the tee of the connections.
    if (!linkChain({videoSource, videoConvert, videoScale, videoRate, rawVideo, rawTee})
        || !linkChain({rawTee, previewQueue, preview}) || !linkChain({rawTee, encodeQueue, vp8, vp8Pay, videoRtp, m_videoTee}))
        throw MediaFailure(QStringLiteral("the video capture could not be linked"));

    GstPad* rawOut = gst_element_get_static_pad(rawVideo, "src");
    // The probe sits in front of the raw tee, so the preview and all connections turn black
    // together. It gets the address of m_videoEnabled itself, which is why the engine has to stop
    // the pipeline before its members go.
    gst_pad_add_probe(rawOut, GST_PAD_PROBE_TYPE_BUFFER, blankWhenCameraOff, &m_videoEnabled, nullptr);
    auto* videoProbe = new EngineProbe{m_self, m_ui, true, nullptr};
    gst_pad_add_probe(rawOut, GST_PAD_PROBE_TYPE_BUFFER, firstCaptured, videoProbe,
                      [](gpointer data) { delete static_cast<EngineProbe*>(data); });
    gst_object_unref(rawOut);
}

// A disabled camera sends black pictures: the track stays, its content goes.
GstPadProbeReturn GstMediaEngine::blankWhenCameraOff(GstPad* pad, GstPadProbeInfo* info, gpointer data)
{
    // Runs on the media thread for each raw picture; with the camera enabled the buffer passes
    // untouched.
    const auto* enabled = static_cast<std::atomic<bool>*>(data);
    if (enabled->load())
        return GST_PAD_PROBE_OK;
    GstCaps* caps = gst_pad_get_current_caps(pad);
    if (!caps)
        return GST_PAD_PROBE_OK;
    GstVideoInfo videoInfo;
    const bool known = gst_video_info_from_caps(&videoInfo, caps);
    gst_caps_unref(caps);
    if (!known)
        return GST_PAD_PROBE_OK;
    // Other holders may share the buffer, so a writable one is needed before painting. The call
    // may give up the old buffer and return a copy, which is why the result is put back into the
    // probe info below: the pad would otherwise go on with a buffer it no longer owns.
    GstBuffer* buffer = gst_buffer_make_writable(GST_PAD_PROBE_INFO_BUFFER(info));
    GST_PAD_PROBE_INFO_DATA(info) = buffer;
    GstVideoFrame frame;
    if (!gst_video_frame_map(&frame, &videoInfo, buffer, GST_MAP_WRITE))
        return GST_PAD_PROBE_OK;
    for (guint plane = 0; plane < GST_VIDEO_FRAME_N_PLANES(&frame); ++plane) {
        auto* bytes = static_cast<std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, plane));
        const int stride = GST_VIDEO_FRAME_PLANE_STRIDE(&frame, plane);
        const int rows = GST_VIDEO_FRAME_COMP_HEIGHT(&frame, plane);
        // Black in I420 is luma 16 with both chroma planes at the neutral 128; zeros throughout
        // would show as green. Whole strides are filled, padding included: at 640×480 without
        // padding that is 307,200 luma bytes and 76,800 for each chroma plane.
        std::memset(bytes, plane == 0 ? 16 : 128, static_cast<std::size_t>(stride) * rows);
    }
    gst_video_frame_unmap(&frame);
    return GST_PAD_PROBE_OK;
}

// Runs on the media thread at the first buffer of a stream, posts the news to the UI thread and
// removes itself, so it reports once and costs later buffers nothing.
GstPadProbeReturn GstMediaEngine::firstCaptured(GstPad*, GstPadProbeInfo*, gpointer data)
{
    auto* probe = static_cast<EngineProbe*>(data);
    if (probe->ui) {
        onUiThread(probe->ui.data(), [engine = probe->engine, video = probe->video] {
            if (auto self = engine.lock())
                (*self)->captureArrived(video);
        });
    }
    return GST_PAD_PROBE_REMOVE;
}

// A synchronous handler, called on whichever thread posts the message, so no GLib main loop is
// needed to read the bus. Errors are passed on as text; all messages are dropped, because nobody
// takes them from the bus and they would pile up there.
GstBusSyncReply GstMediaEngine::onBusMessage(GstBus*, GstMessage* message, gpointer data)
{
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
        GError* error = nullptr;
        gst_message_parse_error(message, &error, nullptr);
        const QString text = QString::fromUtf8(error ? error->message : "media error");
        if (error)
            g_error_free(error);
        auto* probe = static_cast<EngineProbe*>(data);
        if (probe->ui) {
            onUiThread(probe->ui.data(), [engine = probe->engine, text] {
                if (auto self = engine.lock())
                    (*self)->captureFailed(text);
            });
        }
    }
    // Dropped messages are released by the bus itself.
    return GST_BUS_DROP;
}

Completion<Done> GstMediaEngine::captureUserMedia(bool video)
{
    Completion<Done> done;
    // One capture at a time: stop() has to come before another one. The existing capture is left
    // as it is, and just the new request is rejected.
    if (m_pipeline) {
        done.reject(QStringLiteral("already capturing"));
        return done;
    }
    m_video = video;
    try {
        buildCapture(video);
    } catch (const MediaFailure& failure) {
        // Clears away what buildCapture() had set up before it threw. m_capturing is still empty
        // here, so stop() rejects nothing and the result below carries the real reason.
        stop();
        done.reject(QString::fromUtf8(failure.what()));
        return done;
    }
    GstBus* bus = gst_element_get_bus(m_pipeline);
    gst_bus_set_sync_handler(bus, onBusMessage, new EngineProbe{m_self, m_ui, false, nullptr},
                             [](gpointer data) { delete static_cast<EngineProbe*>(data); });
    gst_object_unref(bus);
    // Stored before the pipeline starts, because captureFailed() does nothing without it, and a
    // device that cannot be opened is reported by the state change right below.
    m_capturing = done;
    m_captureTimeout = std::make_unique<QTimer>();
    m_captureTimeout->setSingleShot(true);
    QObject::connect(m_captureTimeout.get(), &QTimer::timeout, m_ui,
                     [this] { captureFailed(QStringLiteral("no media arrived from the capture devices")); });
    m_captureTimeout->start(kCaptureTimeoutMs);
    if (gst_element_set_state(m_pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
        captureFailed(QStringLiteral("the capture devices could not be opened"));
    // May already be rejected at this point; awaiting a completed result does not suspend, so the
    // caller sees the failure at once.
    return done;
}

void GstMediaEngine::captureArrived(bool video)
{
    (video ? m_videoSeen : m_audioSeen) = true;
    // In a video call the audio may come first: it sets its flag and returns here, and the first
    // picture then completes the capture. An audio call does not wait for a picture. Without a
    // waiting request there is nothing to complete.
    if (!m_capturing || !m_audioSeen || (m_video && !m_videoSeen))
        return;
    m_captured = true;
    m_captureTimeout.reset();
    // Taken out before resolving, since resolve() resumes the waiting coroutine at once. That
    // coroutine may call back into the engine and must find the capture finished, not still
    // pending.
    auto done = *std::exchange(m_capturing, std::nullopt);
    done.resolve(Done{});
}

void GstMediaEngine::captureFailed(const QString& reason)
{
    // Failures that arrive after the capture was completed or stopped end here, for instance an
    // error message that was still queued.
    if (!m_capturing)
        return;
    // Removed before stop() runs, which would otherwise reject it with its own general text and
    // hide the reason given here.
    auto done = *std::exchange(m_capturing, std::nullopt);
    m_captureTimeout.reset();
    stop();
    done.reject(reason);
}

void GstMediaEngine::stop()
{
    // The connections go first: closing one unlinks it from the tees, which must still exist then.
    // A connection that its owner has already dropped is skipped.
    for (auto& [id, weak] : m_peers) {
        if (auto peer = weak.lock())
            peer->close();
    }
    m_peers.clear();
    if (m_pipeline) {
        // Going to the null state ends the streaming threads and closes the devices; a pipeline
        // has to be in that state before its last reference is released.
        gst_element_set_state(m_pipeline, GST_STATE_NULL);
        gst_object_unref(m_pipeline);
    }
    m_pipeline = nullptr;
    m_audioTee = nullptr;
    m_videoTee = nullptr;
    m_volume = nullptr;
    m_captured = false;
    m_captureTimeout.reset();
    if (m_capturing) {
        // Reached when the caller stops while the capture is still waiting; without the rejection
        // its coroutine would stay suspended.
        auto done = *std::exchange(m_capturing, std::nullopt);
        done.reject(QStringLiteral("the capture was stopped"));
    }
}

std::shared_ptr<PeerConnection> GstMediaEngine::createPeerConnection(const QString& remoteUserId,
                                                                     const std::vector<Json>& iceServers)
{
    auto peer = std::make_shared<GstPeer>(*this, remoteUserId);
    if (m_pipeline) {
        {
            // Set before build(), so that the first decoded picture already finds its sink. The
            // lock is the one the media threads take in present().
            std::lock_guard lock(peer->videoSlot().mutex);
            peer->videoSlot().sink = sinkFor(remoteUserId);
        }
        peer->build(m_pipeline, m_audioTee, m_videoTee, m_settings, iceServers, m_ui);
    } else {
        // Without a capture there is nothing to attach to. The caller still gets an object, but a
        // closed one, whose operations reject at once.
        peer->close();
    }
    // A second connection for the same participant takes over the entry, so sinks and statistics
    // refer to the newer one from here on.
    m_peers[remoteUserId] = peer;
    return peer;
}

// --- peers ---------------------------------------------------------------------------------

void GstPeer::build(GstElement* pipeline, GstElement* audioTee, GstElement* videoTee, const MediaSettings& settings,
                    const std::vector<Json>& iceServers, QObject* ui)
{
    m_pipeline = pipeline;
    m_ui = ui;
    m_playAudio = settings.playAudio;
    m_bin = gst_bin_new(nullptr);
    m_webrtc = make("webrtcbin");
    // Max-bundle puts all media on a single transport, so there is one set of candidates to
    // connect. The latency is the jitter buffer in milliseconds: packets up to about 100 ms late
    // can still be put in order.
    g_object_set(m_webrtc, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, "latency", 100, nullptr);
    // webrtcbin has one property for a STUN server, so the first usable one wins; TURN servers are
    // added through a signal and all of them are passed on.
    bool stunSet = false;
    for (const Json& server : iceServers) {
        if (!server.is_object())
            continue;
        for (const QString& url : serverUrls(server)) {
            const QString uri = webrtcbinServer(url, jsonText(server, "username"), jsonText(server, "credential"));
            if (uri.startsWith(QLatin1String("stun://"))) {
                if (!stunSet)
                    g_object_set(m_webrtc, "stun-server", uri.toUtf8().constData(), nullptr);
                stunSet = true;
            } else if (!uri.isEmpty()) {
                gboolean added = FALSE;
                g_signal_emit_by_name(m_webrtc, "add-turn-server", uri.toUtf8().constData(), &added);
            }
        }
    }
    // When addresses are given, candidates are gathered on these alone; with an empty list the ICE
    // agent picks the interfaces itself.
    if (!settings.localAddresses.isEmpty()) {
        GstWebRTCICE* ice = nullptr;
        g_object_get(m_webrtc, "ice-agent", &ice, nullptr);
        if (ice) {
            for (const QString& address : settings.localAddresses) {
                gboolean added = FALSE;
                g_signal_emit_by_name(ice, "add-local-ip-address", address.toUtf8().constData(), &added);
            }
            gst_object_unref(ice);
        }
    }

    // weak_from_this() needs the shared_ptr that createPeerConnection() has made, so none of this
    // could be done in the constructor.
    m_handle = new PeerHandle{weak_from_this(), ui};
    g_signal_connect(m_webrtc, "on-ice-candidate", G_CALLBACK(iceCandidateFound), m_handle);
    g_signal_connect(m_webrtc, "pad-added", G_CALLBACK(onPadAdded), m_handle);

    // libnice would also look for a router to open a port on (UPnP, multicast to the local
    // network): nothing of a call goes anywhere but to the peer's candidates.
    g_signal_connect(m_bin, "deep-element-added", G_CALLBACK(+[](GstBin*, GstBin*, GstElement* element, gpointer) {
                         // The handler sees all elements added at any depth, and most have no such
                         // property; reading an unknown one would log a warning. It is connected
                         // before webrtcbin enters the bin, so that the transports created later
                         // are seen as well.
                         if (!g_object_class_find_property(G_OBJECT_GET_CLASS(element), "agent"))
                             return;
                         GObject* agent = nullptr;
                         g_object_get(element, "agent", &agent, nullptr);
                         if (agent && g_object_class_find_property(G_OBJECT_GET_CLASS(agent), "upnp"))
                             g_object_set(agent, "upnp", FALSE, nullptr);
                         if (agent)
                             g_object_unref(agent);
                     }),
                     nullptr);
    gst_bin_add(GST_BIN(m_bin), m_webrtc);
    gst_bin_add(GST_BIN(pipeline), m_bin);

    // Each captured stream enters through a queue of its own and gets its transceiver.
    const auto addSender = [this](GstElement* tee, const char* rtpCaps) {
        GstElement* queue = make("queue");
        // When this connection cannot keep up, its own queue loses the oldest packets. A queue
        // that blocked instead would hold up the tee, and with it all other participants.
        g_object_set(queue, "leaky", 2, "max-size-buffers", 50, nullptr);
        gst_bin_add(GST_BIN(m_bin), queue);
        // Requesting the pad creates the transceiver that is configured below. The returned
        // reference is kept in m_senderPads, where whenSendersReady() checks it, and is released
        // by close().
        GstPad* sinkPad = gst_element_request_pad_simple(m_webrtc, "sink_%u");
        GstPad* queueOut = gst_element_get_static_pad(queue, "src");
        gst_pad_link(queueOut, sinkPad);
        gst_object_unref(queueOut);
        GstWebRTCRTPTransceiver* transceiver = nullptr;
        g_object_get(sinkPad, "transceiver", &transceiver, nullptr);
        if (transceiver) {
            GstCaps* caps = gst_caps_from_string(rtpCaps);
            // Sending and receiving share one transceiver, so one media section of the description
            // serves both directions, limited to the codec that the capture already produces.
            g_object_set(transceiver, "codec-preferences", caps, "direction",
                         GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDRECV, nullptr);
            gst_caps_unref(caps);
            gst_object_unref(transceiver);
        }
        m_senderPads.push_back(sinkPad);
        GstPad* queueIn = gst_element_get_static_pad(queue, "sink");
        // The tee lies outside m_bin and pads can be linked only within the same parent, so the
        // queue's input is offered on the bin's edge through a ghost pad.
        GstPad* ghost = gst_ghost_pad_new(nullptr, queueIn);
        gst_object_unref(queueIn);
        gst_pad_set_active(ghost, TRUE);
        gst_element_add_pad(m_bin, ghost);
        return std::make_pair(tee, ghost);
    };
    std::vector<std::pair<GstElement*, GstPad*>> inputs{addSender(audioTee, kAudioRtpCaps)};
    if (videoTee)
        inputs.push_back(addSender(videoTee, kVideoRtpCaps));
    // Playing before the tees feed it: a push into a bin that is still stopped would answer
    // "flushing" and stop the capture for every connection.
    gst_element_sync_state_with_parent(m_bin);
    for (auto& [tee, ghost] : inputs)
        linkTee(tee, ghost);
}

void GstPeer::linkTee(GstElement* tee, GstPad* target)
{
    // The tee makes a new output for each connection. It is kept together with its tee because
    // close() needs both to unlink it and give it back.
    GstPad* teePad = gst_element_request_pad_simple(tee, "src_%u");
    gst_pad_link(teePad, target);
    m_teePads.emplace_back(tee, teePad);
}

void GstPeer::iceCandidateFound(GstElement*, guint mlineIndex, gchar* candidate, gpointer data)
{
    auto* handle = static_cast<PeerHandle*>(data);
    if (!handle->ui)
        return;
    // Called on a thread of GStreamer, where the text belongs to the signal; it is copied into a
    // QString before the work moves to the UI thread.
    onUiThread(handle->ui.data(), [peer = handle->peer, mlineIndex, text = QString::fromUtf8(candidate)] {
        const auto held = peer.lock();
        if (!held || held->m_closed || !held->onIceCandidate)
            return;
        IceCandidate found;
        found.candidate = text;
        found.sdpMLineIndex = static_cast<int>(mlineIndex);
        // The id is added when it is known, as in index 1 with the ids ["0", "1"] giving "1".
        // Before the local description is applied the list is empty, and the candidate carries its
        // index alone.
        if (static_cast<int>(mlineIndex) < held->m_localMids.size() && !held->m_localMids[mlineIndex].isEmpty())
            found.sdpMid = held->m_localMids[mlineIndex];
        held->onIceCandidate(found);
    });
}

void GstPeer::onPadAdded(GstElement*, GstPad* pad, gpointer data)
{
    // The sink pads requested in build() are announced by the same signal; source pads are the
    // ones that carry a participant's media.
    if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC)
        return;
    auto* handle = static_cast<PeerHandle*>(data);
    // The peer is alive while its webrtcbin runs: close() stops the bin before it goes.
    if (auto peer = handle->peer.lock())
        peer->addReceiveChain(pad);
}

// Runs on the audio branch's media thread for each decoded buffer. It relies on the caps filter in
// addReceiveChain(), which guarantees 32-bit float samples in one channel; another format would
// make the cast below read nonsense.
GstPadProbeReturn measureAudio(GstPad*, GstPadProbeInfo* info, gpointer data)
{
    auto* counters = static_cast<Counters*>(data);
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ))
        return GST_PAD_PROBE_OK;
    const auto* samples = reinterpret_cast<const float*>(map.data);
    const std::size_t count = map.size / sizeof(float);
    for (std::size_t i = 0; i < count; ++i)
        counters->sumSquares += static_cast<double>(samples[i]) * samples[i];
    counters->samples += count;
    gst_buffer_unmap(buffer, &map);
    // A window of 100 ms at 48 kHz.
    if (counters->samples >= 4800) {
        // The level is the root mean square of the window. A sine of amplitude 0.5 gives about
        // 0.354, silence gives 0. With buffers of 960 samples, five of them fill a window.
        counters->audioLevel = std::sqrt(counters->sumSquares / static_cast<double>(counters->samples));
        counters->sumSquares = 0;
        counters->samples = 0;
    }
    std::int64_t unset = 0;
    // Stores the time only while the value is still zero, so later buffers do not move it.
    counters->firstAudioAtNs.compare_exchange_strong(unset, monotonicNs());
    ++counters->audioBuffers;
    return GST_PAD_PROBE_OK;
}

// Sits behind the decoder and in front of the appsink, so it counts decoded pictures, including
// those that a slow sink then drops.
GstPadProbeReturn countVideo(GstPad*, GstPadProbeInfo*, gpointer data)
{
    auto* counters = static_cast<Counters*>(data);
    std::int64_t unset = 0;
    counters->firstVideoAtNs.compare_exchange_strong(unset, monotonicNs());
    ++counters->videoFrames;
    return GST_PAD_PROBE_OK;
}

// Called on a media thread when webrtcbin offers a stream. It builds a decoding chain for it
// inside m_bin, so that closing the connection takes the chain away with the rest.
void GstPeer::addReceiveChain(GstPad* pad)
{
    GstCaps* caps = gst_pad_get_current_caps(pad);
    if (!caps)
        caps = gst_pad_query_caps(pad, nullptr);
    const GstStructure* structure = gst_caps_get_structure(caps, 0);
    const gchar* media = gst_structure_get_string(structure, "media");
    // Read from the RTP caps of the new pad; a stream that is not marked as video is decoded as
    // Opus audio.
    const bool video = media && std::strcmp(media, "video") == 0;
    gst_caps_unref(caps);

    GstBin* bin = GST_BIN(m_bin);
    std::vector<GstElement*> chain;
    GstElement* measured = nullptr;
    if (video) {
        GstElement* depay = make("rtpvp8depay");
        GstElement* decode = make("vp8dec");
        g_object_set(decode, "threads", 2, nullptr);
        GstElement* convert = make("videoconvert");
        GstElement* raw = capsFilter("video/x-raw,format=I420");
        GstElement* sink = frameSink(&m_videoSlot);
        addAll(bin, {depay, decode, convert, raw, sink});
        linkChain({depay, decode, convert, raw, sink});
        chain = {depay, decode, convert, raw, sink};
        measured = raw;
    } else {
        GstElement* depay = make("rtpopusdepay");
        GstElement* decode = make("opusdec");
        GstElement* convert = make("audioconvert");
        GstElement* resample = make("audioresample");
        GstElement* raw = capsFilter("audio/x-raw,format=F32LE,rate=48000,channels=1");
        GstElement* queue = make("queue");
        // With playback off the audio is still decoded and measured. The "sync" set below makes
        // the silent sink consume it at playing speed, as a real output would.
        GstElement* sink = make(m_playAudio ? "autoaudiosink" : "fakesink");
        if (!m_playAudio)
            g_object_set(sink, "sync", TRUE, nullptr);
        addAll(bin, {depay, decode, convert, resample, raw, queue, sink});
        linkChain({depay, decode, convert, resample, raw, queue, sink});
        chain = {depay, decode, convert, resample, raw, queue, sink};
        measured = raw;
    }
    GstPad* measuredPad = gst_element_get_static_pad(measured, "src");
    // The probe gets a plain pointer to the counters, which the peer owns; that holds because
    // close() stops the bin before the peer goes.
    gst_pad_add_probe(measuredPad, GST_PAD_PROBE_TYPE_BUFFER, video ? countVideo : measureAudio, m_counters.get(),
                      nullptr);
    gst_object_unref(measuredPad);
    // The new elements must run before the pad is linked below: a packet pushed into a stopped
    // element would be refused as "flushing" and end the stream.
    for (GstElement* element : chain)
        gst_element_sync_state_with_parent(element);
    GstPad* first = gst_element_get_static_pad(chain.front(), "sink");
    gst_pad_link(pad, first);
    gst_object_unref(first);

    if (m_ui) {
        // Tells the owner on the UI thread, and only if the connection is still open when the
        // posted call runs.
        onUiThread(m_ui.data(), [peer = weak_from_this(), video] {
            const auto held = peer.lock();
            if (held && !held->m_closed && held->onRemoteTrack)
                held->onRemoteTrack(video);
        });
    }
}

struct PromiseHandle {
    std::weak_ptr<GstPeer> peer;
    QPointer<QObject> ui;
    std::function<void(GstPeer&, const GstStructure* reply, const QString& error)> then;
};

// A promise whose reply is handled on the UI thread by `then`, if the peer still exists.
GstPromise* uiPromise(const std::shared_ptr<GstPeer>& peer, QObject* ui,
                      std::function<void(GstPeer&, const GstStructure*, const QString&)> then)
{
    // Owned by the promise, which deletes it through the function passed last.
    auto* handle = new PromiseHandle{peer, ui, std::move(then)};
    return gst_promise_new_with_change_func(
        [](GstPromise* promise, gpointer data) {
            auto* handle = static_cast<PromiseHandle*>(data);
            QString error;
            GstStructure* reply = nullptr;
            // The change function runs when the promise has already been settled, so this does not
            // block. Anything but a reply, such as an interruption or expiry, becomes an error
            // text.
            if (gst_promise_wait(promise) != GST_PROMISE_RESULT_REPLIED) {
                error = QStringLiteral("the operation was interrupted");
            } else if (const GstStructure* answer = gst_promise_get_reply(promise)) {
                // The reply belongs to the promise and may be gone by the time the UI thread looks
                // at it, so a copy travels. It is freed after `then` has run, when the peer has
                // gone, or just below when there is no UI object to post to.
                reply = gst_structure_copy(answer);
                GError* failure = nullptr;
                if (gst_structure_has_field(reply, "error")) {
                    gst_structure_get(reply, "error", G_TYPE_ERROR, &failure, nullptr);
                    error = QString::fromUtf8(failure ? failure->message : "webrtcbin failed");
                    if (failure)
                        g_error_free(failure);
                }
            }
            if (!handle->ui) {
                if (reply)
                    gst_structure_free(reply);
                return;
            }
            onUiThread(handle->ui.data(), [peer = handle->peer, then = handle->then, reply, error] {
                if (auto held = peer.lock())
                    then(*held, reply, error);
                if (reply)
                    gst_structure_free(reply);
            });
        },
        handle, [](gpointer data) { delete static_cast<PromiseHandle*>(data); });
}

// Makes an offer or an answer in three steps: wait for the senders, ask webrtcbin for the
// description, then apply it locally. The result is resolved after the last one, so the text the
// caller sends on is already in force here.
Completion<QString> GstPeer::describe(bool offer)
{
    Completion<QString> done;
    if (m_closed) {
        done.reject(QStringLiteral("the connection is closed"));
        return done;
    }
    // Tracked before the wait begins, since the connection may be closed during any of the steps;
    // the steps then return silently and close() is what rejects the result.
    track(done);
    whenSendersReady([done, offer](GstPeer& self) {
    GstPromise* promise = uiPromise(self.shared_from_this(), self.m_ui.data(),
                                    [done, offer](GstPeer& peer, const GstStructure* reply, const QString& error) {
                                        if (peer.m_closed)
                                            return;
                                        GstWebRTCSessionDescription* description = nullptr;
                                        // webrtcbin puts the description into a field named after
                                        // what was asked for; the text and the description read
                                        // from it are separate copies, each freed here.
                                        if (error.isEmpty() && reply)
                                            gst_structure_get(reply, offer ? "offer" : "answer",
                                                              GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &description,
                                                              nullptr);
                                        if (!description) {
                                            done.reject(error.isEmpty() ? QStringLiteral("no description") : error);
                                            return;
                                        }
                                        gchar* text = gst_sdp_message_as_text(description->sdp);
                                        const QString sdp = QString::fromUtf8(text);
                                        g_free(text);
                                        peer.setLocal(description, done, sdp);
                                        gst_webrtc_session_description_free(description);
                                    });
    g_signal_emit_by_name(self.m_webrtc, offer ? "create-offer" : "create-answer", nullptr, promise);
    gst_promise_unref(promise);
    });
    return done;
}

void GstPeer::setLocal(GstWebRTCSessionDescription* description, Completion<QString> done, QString text)
{
    GstPromise* promise = uiPromise(shared_from_this(), m_ui.data(),
                                    [done, text](GstPeer& peer, const GstStructure*, const QString& error) {
                                        if (peer.m_closed)
                                            return;
                                        if (!error.isEmpty()) {
                                            done.reject(error);
                                            return;
                                        }
                                        // The ids are stored before the result is resolved,
                                        // because the resumed coroutine runs at once and
                                        // candidates posted afterwards look them up.
                                        peer.m_localMids = mediaIds(text);
                                        done.resolve(text);
                                    });
    g_signal_emit_by_name(m_webrtc, "set-local-description", description, promise);
    gst_promise_unref(promise);
}

Completion<Done> GstPeer::setRemoteDescription(const QString& type, const QString& sdp)
{
    Completion<Done> done;
    if (m_closed) {
        done.reject(QStringLiteral("the connection is closed"));
        return done;
    }
    GstSDPMessage* message = nullptr;
    gst_sdp_message_new(&message);
    const QByteArray bytes = sdp.toUtf8();
    // The text comes from the other side, so it is parsed before webrtcbin sees it. One without
    // any media section is refused too, as there would be nothing to connect.
    if (gst_sdp_message_parse_buffer(reinterpret_cast<const guint8*>(bytes.constData()),
                                     static_cast<guint>(bytes.size()), message)
            != GST_SDP_OK
        || gst_sdp_message_medias_len(message) == 0) {
        gst_sdp_message_free(message);
        done.reject(QStringLiteral("the session description cannot be read"));
        return done;
    }
    // Any type other than "offer" is taken as an answer. From here on the description owns the
    // parsed message, which is why the error path above frees it itself and nothing does so later.
    const auto sdpType = type == QLatin1String("offer") ? GST_WEBRTC_SDP_TYPE_OFFER : GST_WEBRTC_SDP_TYPE_ANSWER;
    // Freed with the last copy of the step, whether it ever runs or not.
    std::shared_ptr<GstWebRTCSessionDescription> description(gst_webrtc_session_description_new(sdpType, message),
                                                             gst_webrtc_session_description_free);
    track(done);
    whenSendersReady([done, sdp, description](GstPeer& self) {
    GstPromise* promise = uiPromise(self.shared_from_this(), self.m_ui.data(),
                                    [done, sdp](GstPeer& peer, const GstStructure*, const QString& error) {
                                        if (peer.m_closed)
                                            return;
                                        if (!error.isEmpty()) {
                                            done.reject(error);
                                            return;
                                        }
                                        peer.m_remoteMids = mediaIds(sdp);
                                        done.resolve(Done{});
                                    });
    g_signal_emit_by_name(self.m_webrtc, "set-remote-description", description.get(), promise);
    gst_promise_unref(promise);
    });
    return done;
}

Completion<Done> GstPeer::addIceCandidate(const IceCandidate& candidate)
{
    Completion<Done> done;
    if (m_closed) {
        done.reject(QStringLiteral("the connection is closed"));
        return done;
    }
    // The index is preferred; the media id is looked up when there is none. With the ids ["0",
    // "1"], a candidate that names just "1" gets index 1, while an unknown id gives -1 and is
    // rejected.
    int index = candidate.sdpMLineIndex.value_or(-1);
    if (index < 0 && candidate.sdpMid)
        index = static_cast<int>(m_remoteMids.indexOf(*candidate.sdpMid));
    // Until the remote description is applied there is no upper limit to check against, so a
    // candidate with an index is passed on, whereas one that has just an id cannot be placed.
    if (index < 0 || (!m_remoteMids.isEmpty() && index >= m_remoteMids.size())) {
        done.reject(QStringLiteral("the candidate belongs to no media of this connection"));
        return done;
    }
    if (candidate.candidate.trimmed().isEmpty()) {
        done.resolve(Done{}); // the end of the candidates: nothing to add
        return done;
    }
    g_signal_emit_by_name(m_webrtc, "add-ice-candidate", static_cast<guint>(index),
                          candidate.candidate.toUtf8().constData());
    // Resolved as soon as the candidate is handed over; this says nothing about whether it leads
    // to a connection.
    done.resolve(Done{});
    return done;
}

void GstPeer::whenSendersReady(std::function<void(GstPeer&)> step, int attemptsLeft)
{
    // The step is dropped without a word; its result was tracked, so close() has already rejected
    // it.
    if (m_closed)
        return;
    bool ready = true;
    for (GstPad* pad : m_senderPads) {
        // A pad has caps once the stream has reached it from the tee through the queue. One pad
        // without them is enough to wait another round.
        GstCaps* caps = gst_pad_get_current_caps(pad);
        ready = ready && caps != nullptr;
        if (caps)
            gst_caps_unref(caps);
    }
    // If the pads are ready the step runs right here, before the caller gets its result back. The
    // same happens when the attempts are used up, 200 rounds of 10 ms each, or when there is no
    // object to run a timer on.
    if (ready || attemptsLeft <= 0 || !m_ui) {
        step(*this);
        return;
    }
    // The timer holds the peer weakly, so waiting does not prolong its life; the step moves on
    // from round to round.
    QTimer::singleShot(10, m_ui.data(), [peer = weak_from_this(), step = std::move(step), attemptsLeft]() mutable {
        if (auto held = peer.lock())
            held->whenSendersReady(std::move(step), attemptsLeft - 1);
    });
}

void GstPeer::failPending()
{
    // The list is emptied before the first rejection, because reject() resumes a coroutine at once
    // and that may use this peer again; the loop runs over the list taken out, which cannot change
    // under it.
    for (auto& pending : std::exchange(m_pendingTexts, {}))
        pending.reject(QStringLiteral("the connection is closed"));
    for (auto& pending : std::exchange(m_pendingDone, {}))
        pending.reject(QStringLiteral("the connection is closed"));
}

struct TeeRelease {
    GstElement* pipeline;
    GstElement* bin;
    std::vector<std::pair<GstElement*, GstPad*>> teePads;
};

void GstPeer::close()
{
    if (m_closed)
        return;
    // Set before anything is taken down, so that a repeated call returns at once and functions
    // already posted to the UI thread find the peer closed.
    m_closed = true;
    if (m_webrtc)
        g_signal_handlers_disconnect_by_data(m_webrtc, m_handle);
    if (m_bin) {
        // Stop the flow into the bin first, so that no tee ever pushes into a stopped bin.
        for (auto& [tee, teePad] : m_teePads) {
            // Asking for the linked pad returns a reference, given back after the unlinking.
            // Releasing the tee's pad and dropping the reference held since linkTee() are two
            // separate duties, and both are needed.
            GstPad* peer = gst_pad_get_peer(teePad);
            if (peer) {
                gst_pad_unlink(teePad, peer);
                gst_object_unref(peer);
            }
            gst_element_release_request_pad(tee, teePad);
            gst_object_unref(teePad);
        }
        m_teePads.clear();
        for (GstPad* pad : std::exchange(m_senderPads, {}))
            gst_object_unref(pad);
        // Waits for the bin's streaming threads to finish, so afterwards no probe or frame sink
        // uses the counters or the video slot. The rest of the pipeline keeps running for the
        // other participants.
        gst_element_set_state(m_bin, GST_STATE_NULL);
        if (GST_OBJECT_PARENT(m_bin) == GST_OBJECT(m_pipeline))
            gst_bin_remove(GST_BIN(m_pipeline), m_bin);
    }
    // Stopped, the bin runs no callback any more: its handle can go.
    delete m_handle;
    m_handle = nullptr;
    m_bin = nullptr;
    m_webrtc = nullptr;
    {
        // Lets go of the sink even if someone still holds the closed connection.
        std::lock_guard lock(m_videoSlot.mutex);
        m_videoSlot.sink.reset();
    }
    // Comes last because the rejections resume coroutines immediately; they should find the
    // connection completely taken down.
    failPending();
}

} // namespace

MediaSettings MediaSettings::fromEnvironment()
{
    const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    MediaSettings settings;
    // TAVELIN_CAPTURE=test replaces microphone and camera with generated signals,
    // TAVELIN_CAMERA=test the camera alone. Other values, or none, select the real devices.
    const bool testCapture = env.value(QStringLiteral("TAVELIN_CAPTURE")) == QLatin1String("test");
    settings.testMicrophone = testCapture;
    settings.testCamera = testCapture || env.value(QStringLiteral("TAVELIN_CAMERA")) == QLatin1String("test");
    // Playback is on unless the variable is exactly "none"; addReceiveChain() then decodes into a
    // silent sink.
    settings.playAudio = env.value(QStringLiteral("TAVELIN_AUDIO_OUTPUT")) != QLatin1String("none");
    // Reads a list separated by commas: "a, b,,c" gives ["a", "b", "c"], and an unset variable
    // gives an empty list.
    const auto list = [&env](const char* name) {
        QStringList values;
        for (const QString& value : env.value(QString::fromLatin1(name)).split(QLatin1Char(','), Qt::SkipEmptyParts))
            values << value.trimmed();
        return values;
    };
    settings.localAddresses = list("TAVELIN_CALL_LOCAL_ADDRESSES");
    settings.fallbackStunServers = list("TAVELIN_STUN_SERVERS");
    return settings;
}

std::unique_ptr<MediaEngine> makeGstMediaEngine(MediaSettings settings)
{
    // To be called on the UI thread, since the engine's constructor creates there the object that
    // all later callbacks are posted to.
    return std::make_unique<GstMediaEngine>(std::move(settings));
}

} // namespace tavelin
