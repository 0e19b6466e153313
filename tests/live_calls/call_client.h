#pragma once

#include "live_calls/call_session.h"
#include "live_calls/media_engine.h"
#include "state/directory_live_user.h"

#include <QString>

#include <glib.h>

#include <memory>

namespace tavelin::testsupport {

// The test tone and test picture in place of the microphone and camera, received audio played
// nowhere (it is still decoded and measured), candidates on 127.0.0.1 only: nothing leaves
// this machine.
inline MediaSettings loopbackMedia()
{
    MediaSettings settings;
    settings.testMicrophone = true;
    settings.testCamera = true;
    settings.playAudio = false;
    settings.localAddresses = {QStringLiteral("127.0.0.1")};
    return settings;
}

// GLib ends media threads that fell idle (beyond two, or after a while); one ending while the
// leak check at exit stops the world can crash that check. Tests of media keep them all.
inline void keepIdleMediaThreads()
{
    g_thread_pool_set_max_unused_threads(-1);
    g_thread_pool_set_max_idle_time(0);
}

// A person of the development service with the call screen's session open on a call, on real
// webrtcbin pipelines.
class CallClient {
public:
    CallClient(const DevServer& server, const QString& name) : user(server, name) {}

    void open(const CallModel& call, MediaSettings media = loopbackMedia())
    {
        session = std::make_unique<CallSession>(user.state(), call, makeGstMediaEngine(std::move(media)),
                                                std::vector<Json>{});
        session->open();
    }
    void close() { session.reset(); }

    QString id() const { return user.id(); }
    AppState& state() const { return user.state(); }
    RemoteMediaStats from(const CallClient& other) const { return session->engine().remoteStats(other.id()); }

    // Hears the other's test tone and sees their pictures.
    bool receives(const CallClient& other, std::uint64_t framesAtLeast = 10) const
    {
        const RemoteMediaStats stats = from(other);
        const bool video = session->isVideo();
        return stats.audioLevel > 0.1 && (!video || stats.videoFrames >= framesAtLeast);
    }

    LiveUser user;
    std::unique_ptr<CallSession> session;
};

} // namespace tavelin::testsupport
