#pragma once

#include "live_calls/completion.h"
#include "models/json.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tavelin {

struct IceCandidate {
    QString candidate;
    std::optional<QString> sdpMid;
    std::optional<int> sdpMLineIndex;
};

// One decoded picture, I420, valid only during VideoFrameSink::present.
struct VideoFrameView {
    int width = 0;
    int height = 0;
    const std::uint8_t* planes[3] = {nullptr, nullptr, nullptr};
    int strides[3] = {0, 0, 0};
};

// Where pictures go. present() runs on a media thread, never on the UI thread.
class VideoFrameSink {
public:
    virtual ~VideoFrameSink() = default;
    virtual void present(const VideoFrameView& frame) = 0;
};

// One WebRTC peer connection. Every operation completes on the UI thread; after close() the
// pending ones fail and new ones fail at once, and no callback runs any more.
class PeerConnection {
public:
    virtual ~PeerConnection() = default;
    // Creates an offer (or an answer) and sets it as the local description; gives its text.
    virtual Completion<QString> createOffer() = 0;
    virtual Completion<QString> createAnswer() = 0;
    // type: "offer" or "answer".
    virtual Completion<Done> setRemoteDescription(const QString& type, const QString& sdp) = 0;
    virtual Completion<Done> addIceCandidate(const IceCandidate& candidate) = 0;
    virtual void close() = 0;

    // Each local candidate, on the UI thread.
    std::function<void(const IceCandidate&)> onIceCandidate;
    // The first remote track of a stream has arrived, on the UI thread.
    std::function<void(bool video)> onRemoteTrack;
};

// Received media of one remote participant, as measured where it is decoded.
struct RemoteMediaStats {
    std::uint64_t audioBuffers = 0;
    double audioLevel = 0;         // RMS of the last decoded second, 0 … 1 of full scale
    std::uint64_t videoFrames = 0;
    std::int64_t firstAudioAtNs = 0; // monotonic clock, 0 until the first decoded audio
    std::int64_t firstVideoAtNs = 0;
};

// The WebRTC facility of the call screen: capture of the microphone (and camera), peer
// connections that send the captured tracks, and the pictures of both sides.
class MediaEngine {
public:
    virtual ~MediaEngine() = default;
    // Captures the microphone, and the camera when video is true: the local stream.
    virtual Completion<Done> captureUserMedia(bool video) = 0;
    virtual bool hasLocalStream() const = 0;
    virtual bool hasLocalVideo() const = 0;
    // A connection that sends every track of the local stream to remoteUserId.
    virtual std::shared_ptr<PeerConnection> createPeerConnection(const QString& remoteUserId,
                                                                 const std::vector<Json>& iceServers)
        = 0;
    // Disabled tracks stay attached and send silence or black pictures.
    virtual void setAudioEnabled(bool enabled) = 0;
    virtual void setVideoEnabled(bool enabled) = 0;
    // Stops every local track.
    virtual void stop() = 0;

    // Pictures of the local camera (remoteUserId empty) or of one remote participant.
    virtual void setVideoSink(const QString& remoteUserId, std::shared_ptr<VideoFrameSink> sink) = 0;
    virtual RemoteMediaStats remoteStats(const QString& remoteUserId) const = 0;
};

// What the engine captures from and plays to, chosen from the environment: TAVELIN_CAPTURE=test
// puts GStreamer's test tone and test picture in place of the microphone and the camera, and
// TAVELIN_CAMERA=test the test picture in place of the camera only (the microphone is then
// PulseAudio's default source); TAVELIN_AUDIO_OUTPUT=none plays received audio nowhere (it is
// still decoded and measured); TAVELIN_CALL_LOCAL_ADDRESSES (comma-separated) limits the
// addresses that candidates are gathered on, e.g. 127.0.0.1 for calls on one machine;
// TAVELIN_STUN_SERVERS (comma-separated "stun:host:port") are the fallback servers when the
// service offers none (default: none).
struct MediaSettings {
    bool testMicrophone = false;
    bool testCamera = false;
    bool playAudio = true;
    QStringList localAddresses;
    QStringList fallbackStunServers;
    int videoWidth = 640;
    int videoHeight = 480;
    int videoFramerate = 30;

    static MediaSettings fromEnvironment();
};

std::unique_ptr<MediaEngine> makeGstMediaEngine(MediaSettings settings);

} // namespace tavelin
