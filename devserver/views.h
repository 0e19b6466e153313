#pragma once

#include "service.h"

#include <optional>
#include <string>

namespace tavelin::devserver {

// JSON forms of the stored records, always as seen by one viewer (contact and block flags,
// unread counts and "mine" reactions depend on who asks).
Json publicUserJson(Service& service, const std::string& viewerId, const std::string& userId,
                    const std::optional<std::string>& role = std::nullopt);
Json profileJson(Service& service, const std::string& userId);

bool userExists(Service& service, const std::string& userId);
bool hasBlocked(Service& service, const std::string& blockerId, const std::string& blockedId);
// True when either of the two has blocked the other.
bool eitherBlocked(Service& service, const std::string& a, const std::string& b);

}  // namespace tavelin::devserver
