#pragma once

#include "state/app_state.h"

#include <QCoro/QCoroTask>

namespace tavelin {

// The call tests' window on AppState: the events that the realtime channel would deliver,
// and the signed-in user without a sign-in.
struct CallsTestAccess {
    static void setProfile(AppState& state, Json profile) { state.m_profile = std::move(profile); }
    static void applyCallEvent(AppState& state, const CallModel& call) { state._applyCallEvent(call); }
    static void hold(AppState& state, CallPtr incoming, CallPtr active)
    {
        state.m_incomingCall = std::move(incoming);
        state.m_activeCall = std::move(active);
    }
    static void forgetCalls(AppState& state)
    {
        state.m_calls.clear();
        hold(state, nullptr, nullptr);
    }
    static QCoro::Task<> receive(AppState& state, Json event)
    {
        return state._receiveProtectedCallSignal(std::move(event));
    }
    // The realtime channel's way in: the reception queue, which discards a signal's error.
    static void queue(AppState& state, Json event) { state._queueCallSignal(std::move(event)); }
    static QCoro::Task<> send(AppState& state, QString callId, QString targetUserId, Json signal)
    {
        return state._sendProtectedCallSignal(std::move(callId), std::move(targetUserId), std::move(signal));
    }
    // As if the realtime channel had said "ready" (no socket behind it).
    static void setRealtimeReady(AppState& state, bool ready) { state.m_realtimeReady = ready; }
    static void placeMessages(AppState& state, const QString& chatId, AppState::MessageList messages)
    {
        state.m_messages.insert(chatId, std::move(messages));
    }
};

} // namespace tavelin
