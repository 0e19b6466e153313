#pragma once

#include "state/app_state.h"

namespace tavelin {

// The tests' window on AppState's private transport rule.
struct AppStateTestAccess {
    static void requireSecureTransport(const QUrl& url) { AppState::_requireSecureTransport(url); }
    static bool isLoopback(const QUrl& url) { return AppState::_isLoopback(url); }
    static PublicUser me(const AppState& state) { return state._me(); }
};

} // namespace tavelin
