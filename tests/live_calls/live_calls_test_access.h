#pragma once

#include "state/app_state.h"

namespace tavelin {

// The call screens' tests' window on AppState: a signed-in user, calls and chats put in place
// without a service, as the realtime channel and the list loads would.
struct LiveCallsTestAccess {
    static void signIn(AppState& state, const QString& userId)
    {
        Json profile = Json::object();
        profile["id"] = userId.toStdString();
        profile["username"] = "user-" + userId.toStdString();
        profile["displayName"] = "User " + userId.toStdString();
        state.m_profile = std::move(profile);
        state.m_accessToken = QStringLiteral("token-") + userId;
    }
    static void setChats(AppState& state, AppState::ChatList chats)
    {
        state.m_chats = std::move(chats);
        Q_EMIT state.chatsChanged();
        state.notifyListeners();
    }
    // A call event from the realtime channel: the list, the incoming and the active call follow.
    static void callEvent(AppState& state, const CallModel& call) { state._applyCallEvent(call); }
    static void hold(AppState& state, CallPtr incoming, CallPtr active)
    {
        state.m_incomingCall = std::move(incoming);
        state.m_activeCall = std::move(active);
        Q_EMIT state.callsChanged();
        state.notifyListeners();
    }
    static void upsertCall(AppState& state, CallModel call) { state._upsertCall(std::move(call)); }
};

} // namespace tavelin
