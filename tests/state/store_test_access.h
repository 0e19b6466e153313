#pragma once

#include "state/app_state.h"

#include <QAbstractSocket>
#include <QWebSocket>

namespace tavelin {

// The store tests' window on AppState's private members.
struct StoreTestAccess {
    static void signIn(AppState& state, const QString& userId, const QString& accessToken) {
        Json profile = Json::object();
        profile["id"] = userId.toStdString();
        profile["username"] = "user-" + userId.toStdString();
        profile["displayName"] = "User " + userId.toStdString();
        state.m_profile = profile;
        state.m_accessToken = accessToken;
    }
    static void signOutLocally(AppState& state) {
        state.m_profile = Json::object();
        state.m_accessToken.reset();
    }
    static void upsert(AppState& state, ChatMessage message) { state._upsertMessage(std::move(message)); }
    // Handles one frame at once, as the channel's inbox does in its turn.
    static void frame(AppState& state, const QString& frame) { state._handleRealtimeFrame(frame); }
    // Puts a frame into the channel's inbox, as its arrival does.
    static void receive(AppState& state, const QString& frame) { state._onRealtimeData(frame); }
    static QCoro::Task<> saveCache(AppState& state) { return state._saveMessengerCache(); }
    static void saveCacheInBackground(AppState& state) { state._saveMessengerCacheInBackground(); }
    static QCoro::Task<> loadCache(AppState& state) { return state._loadMessengerCache(); }
    static void readCacheAhead(AppState& state) { state._prefetchMessengerCache(); }
    static QCoro::Task<> dropCacheReadAhead(AppState& state) { return state._dropCachePrefetch(); }
    static QString cacheKey(const AppState& state) { return state._cacheKey(); }
    static QString draftKey(const AppState& state, const QString& chatId) { return state._draftKey(chatId); }
    static QCoro::Task<> connect(AppState& state) { return state._connectRealtime(); }
    static QCoro::Task<> disconnect(AppState& state) { return state._disconnectRealtime(); }
    static bool resyncRunning(const AppState& state) { return state.m_resyncRunning; }
    static bool realtimeOpening(const AppState& state) { return !state.m_realtimeOpenBound.isNull(); }
    static bool cacheWriteRunning(const AppState& state) { return state.m_cacheWrite.has_value(); }
    static bool chatsReloadRunning(const AppState& state) { return state.m_chatsReloadRunning; }
    static bool draftWritesRunning(const AppState& state) { return !state.m_draftWrites.empty(); }
    static void setProfile(AppState& state, Json profile) { state.m_profile = std::move(profile); }
    static std::optional<QString> accessToken(const AppState& state) { return state.m_accessToken; }
    static std::optional<QString> refreshToken(const AppState& state) { return state.m_refreshToken; }
    static void setTokens(AppState& state, std::optional<QString> access, std::optional<QString> refresh) {
        state.m_accessToken = std::move(access);
        state.m_refreshToken = std::move(refresh);
    }
    static size_t pendingDecryptions(const AppState& state) { return state.m_pendingDecryptions.size(); }
    // A decrypted attachment as a download keeps it.
    static void keepAttachment(AppState& state, const QString& url, const QByteArray& bytes) {
        state.m_attachmentBytes.put(url, bytes);
    }
    // The kernel receive buffer of the channel's connection; -1 when its transport is not found.
    static int channelReceiveBuffer(const AppState& state) {
        auto* transport =
            state.m_realtimeChannel ? state.m_realtimeChannel->findChild<QAbstractSocket*>() : nullptr;
        return transport ? transport->socketOption(QAbstractSocket::ReceiveBufferSizeSocketOption).toInt()
                         : -1;
    }
};

} // namespace tavelin
