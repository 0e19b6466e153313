#pragma once

#include "service.h"

#include <optional>
#include <set>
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

namespace tavelin::devserver {

// SELECT list for messageFromRow, table alias m.
inline constexpr const char* kMessageColumns =
    "m.id, m.client_id, m.chat_id, m.sender_id, m.type, m.text, m.encryption, m.attachment, m.reply_to_id, "
    "m.forwarded_from_id, m.reply_markup, m.created_at, m.edited_at, m.deleted_at, m.pinned_at, m.seq";

// A message as viewerId sees it (reactions' "mine"); an empty viewer sees no "mine" and no
// contact or block flags, which is what events shared by several users carry.
Json messageFromRow(Service& service, const std::string& viewerId, const Statement& row);
Json messageJson(Service& service, const std::string& viewerId, const std::string& messageId);
Json reactionsJson(Service& service, const std::string& viewerId, const std::string& messageId);

Json chatJson(Service& service, const std::string& viewerId, const std::string& chatId);

struct Membership {
    std::string chatType;
    std::string role;
};
// The caller's membership, or 404 "Чат не найден." — a non-member learns nothing about the chat.
Membership requireMember(Service& service, const std::string& chatId, const std::string& userId);
std::set<std::string> chatMemberIds(Service& service, const std::string& chatId);
// The other user of a direct chat ("" for groups).
std::string directPeer(Service& service, const std::string& chatId, const std::string& userId);
bool chatHasBot(Service& service, const std::string& chatId);

}  // namespace tavelin::devserver
