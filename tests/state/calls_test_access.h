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
};

} // namespace tavelin
