#pragma once

#include "state/app_state.h"

namespace tavelin {

// The directory tests' window on AppState: a signed-in user and a store filled as the
// messenger would have filled it.
struct DirectoryTestAccess {
    static void setProfile(AppState& state, Json profile) { state.m_profile = std::move(profile); }
    static void setMessages(AppState& state, const QString& chatId, MessageList messages)
    {
        state.m_messages.insert(chatId, std::move(messages));
        state.m_messageKeys.remove(chatId);
    }
    static void setContacts(AppState& state, std::vector<UserPtr> contacts) { state.m_contacts = std::move(contacts); }
};

} // namespace tavelin
