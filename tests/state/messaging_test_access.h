#pragma once

#include "state/app_state.h"

namespace tavelin {

// The messaging tests' window on AppState's private members.
struct MessagingTestAccess {
    static void setApiBaseUrl(AppState& state, const QUrl& url) { state.m_apiBaseUrl = url; }
    static void setAccessToken(AppState& state, const QString& token) { state.m_accessToken = token; }
    static void setProfile(AppState& state, Json profile) { state.m_profile = std::move(profile); }
    static void upsert(AppState& state, ChatMessage message) { state._upsertMessage(std::move(message)); }
    static void setRefreshToken(AppState& state, std::optional<QString> token) { state.m_refreshToken = std::move(token); }
};

} // namespace tavelin
