#pragma once

// How every record is written, once, for both writers of json_writers.h: toJson builds a
// nlohmann DOM, appendJson appends the same JSON text directly. Keys go out in the order
// the wire forms fix. Internal to the models unit.

#include "models/attachment_encryption.h"
#include "models/call_model.h"
#include "models/call_participant.h"
#include "models/chat_message.h"
#include "models/chat_model.h"
#include "models/inline_bot_button.h"
#include "models/json_writers.h"
#include "models/last_message.h"
#include "models/message_attachment.h"
#include "models/message_encryption.h"
#include "models/message_reaction.h"
#include "models/public_user.h"

namespace tavelin::encoding {

template <class W>
void text(W& w, const char* key, const QString& value)
{
    w.key(key);
    w.string(value);
}

template <class W>
void text(W& w, const char* key, const std::optional<QString>& value)
{
    w.key(key);
    if (value)
        w.string(*value);
    else
        w.null();
}

template <class W>
void number(W& w, const char* key, std::int64_t value)
{
    w.key(key);
    w.integer(value);
}

template <class W>
void flag(W& w, const char* key, bool value)
{
    w.key(key);
    w.boolean(value);
}

template <class W>
void time(W& w, const char* key, Instant value)
{
    w.key(key);
    w.literal(formatInstant(value));
}

template <class W>
void time(W& w, const char* key, const std::optional<Instant>& value)
{
    if (value) {
        time(w, key, *value);
    } else {
        w.key(key);
        w.null();
    }
}

template <class W>
void encode(W& w, const PublicUser& u)
{
    w.beginObject();
    text(w, "id", u.id);
    text(w, "username", u.username);
    text(w, "displayName", u.displayName);
    text(w, "avatarUrl", u.avatarUrl);
    text(w, "bio", u.bio);
    flag(w, "online", u.online);
    flag(w, "isContact", u.isContact);
    flag(w, "blocked", u.blocked);
    flag(w, "isBot", u.isBot);
    text(w, "role", u.role);
    time(w, "lastSeenAt", u.lastSeenAt);
    w.end();
}

template <class W>
void encode(W& w, const LastMessage& m)
{
    w.beginObject();
    text(w, "id", m.id);
    text(w, "senderId", m.senderId);
    text(w, "type", m.type);
    text(w, "text", m.text);
    time(w, "createdAt", m.createdAt);
    flag(w, "deleted", m.deleted);
    w.end();
}

template <class W>
void encode(W& w, const ChatModel& c)
{
    w.beginObject();
    text(w, "id", c.id);
    text(w, "type", c.type);
    text(w, "title", c.title);
    text(w, "avatarUrl", c.avatarUrl);
    text(w, "description", c.description);
    text(w, "role", c.role);
    w.key("peer");
    if (c.peer)
        encode(w, *c.peer);
    else
        w.null();
    number(w, "memberCount", c.memberCount);
    number(w, "unreadCount", c.unreadCount);
    w.key("lastMessage");
    if (c.lastMessage)
        encode(w, *c.lastMessage);
    else
        w.null();
    time(w, "createdAt", c.createdAt);
    time(w, "updatedAt", c.updatedAt);
    time(w, "archivedAt", c.archivedAt);
    time(w, "pinnedAt", c.pinnedAt);
    w.end();
}

template <class W>
void encode(W& w, const AttachmentEncryption& e)
{
    w.beginObject();
    number(w, "version", 1);
    w.key("algorithm");
    w.literal("aes-256-gcm");
    number(w, "keyVersion", e.keyVersion);
    text(w, "fileId", e.fileId);
    text(w, "nonce", e.nonce);
    text(w, "mac", e.mac);
    text(w, "metadataNonce", e.metadataNonce);
    text(w, "metadataCiphertext", e.metadataCiphertext);
    text(w, "metadataMac", e.metadataMac);
    w.end();
}

template <class W>
void encode(W& w, const MessageEncryption& e)
{
    w.beginObject();
    number(w, "version", e.version);
    text(w, "algorithm", e.algorithm);
    number(w, "keyVersion", e.keyVersion);
    text(w, "nonce", e.nonce);
    text(w, "ciphertext", e.ciphertext);
    text(w, "mac", e.mac);
    w.end();
}

template <class W>
void encode(W& w, const MessageAttachment& a)
{
    w.beginObject();
    text(w, "url", a.url);
    text(w, "name", a.name);
    text(w, "mimeType", a.mimeType);
    number(w, "size", a.size);
    if (a.durationMs)
        number(w, "durationMs", *a.durationMs);
    if (a.width)
        number(w, "width", *a.width);
    if (a.height)
        number(w, "height", *a.height);
    if (a.encryption) {
        w.key("encryption");
        encode(w, *a.encryption);
    }
    w.end();
}

// The send form: an encrypted attachment hides its real name, type and dimensions.
template <class W>
void encodeWire(W& w, const MessageAttachment& a)
{
    if (!a.encryption) {
        encode(w, a);
        return;
    }
    w.beginObject();
    text(w, "url", a.url);
    text(w, "name", QStringLiteral("encrypted-") + a.encryption->fileId + QStringLiteral(".bin"));
    w.key("mimeType");
    w.literal("application/octet-stream");
    number(w, "size", a.size);
    w.key("encryption");
    encode(w, *a.encryption);
    w.end();
}

template <class W>
void encode(W& w, const InlineBotButton& b)
{
    w.beginObject();
    text(w, "text", b.text);
    if (b.callbackData)
        text(w, "callbackData", *b.callbackData);
    if (b.url)
        text(w, "url", *b.url);
    w.end();
}

template <class W>
void encode(W& w, const MessageReaction& r)
{
    w.beginObject();
    text(w, "emoji", r.emoji);
    number(w, "count", r.count);
    flag(w, "mine", r.mine);
    w.end();
}

template <class W>
void encode(W& w, const ChatMessage& m)
{
    w.beginObject();
    text(w, "id", m.id);
    text(w, "clientId", m.clientId);
    text(w, "chatId", m.chatId);
    text(w, "senderId", m.senderId);
    text(w, "type", m.type);
    text(w, "text", m.text);
    w.key("encryption");
    if (m.encryption)
        encode(w, *m.encryption);
    else
        w.null();
    w.key("attachment");
    if (m.attachment)
        encode(w, *m.attachment);
    else
        w.null();
    text(w, "replyToId", m.replyToId);
    text(w, "forwardedFromId", m.forwardedFromId);
    time(w, "createdAt", m.createdAt);
    time(w, "editedAt", m.editedAt);
    time(w, "deletedAt", m.deletedAt);
    time(w, "pinnedAt", m.pinnedAt);
    w.key("sender");
    encode(w, m.sender);
    w.key("reactions");
    w.beginArray();
    for (const MessageReaction& reaction : m.reactions)
        encode(w, reaction);
    w.end();
    w.key("readBy");
    w.beginArray();
    for (const QString& userId : m.readBy)
        w.string(userId);
    w.end();
    w.key("delivery");
    w.literal(deliveryStateName(m.delivery));
    // An empty keyboard leaves the key out altogether, as the service does.
    if (!m.inlineKeyboard.empty()) {
        w.key("replyMarkup");
        w.beginObject();
        w.key("inlineKeyboard");
        w.beginArray();
        for (const auto& row : m.inlineKeyboard) {
            w.beginArray();
            for (const InlineBotButton& button : row)
                encode(w, button);
            w.end();
        }
        w.end();
        w.end();
    }
    w.end();
}

template <class W>
void encode(W& w, const CallParticipant& p)
{
    w.beginObject();
    text(w, "userId", p.userId);
    text(w, "state", p.state);
    text(w, "displayName", p.displayName);
    text(w, "username", p.username);
    text(w, "avatarUrl", p.avatarUrl);
    time(w, "joinedAt", p.joinedAt);
    time(w, "leftAt", p.leftAt);
    w.end();
}

template <class W>
void encode(W& w, const CallModel& c)
{
    w.beginObject();
    text(w, "id", c.id);
    text(w, "chatId", c.chatId);
    text(w, "initiatedBy", c.initiatedBy);
    text(w, "kind", c.kind);
    text(w, "status", c.status);
    text(w, "chatType", c.chatType);
    text(w, "chatTitle", c.chatTitle);
    time(w, "createdAt", c.createdAt);
    time(w, "answeredAt", c.answeredAt);
    time(w, "endedAt", c.endedAt);
    text(w, "endedReason", c.endedReason);
    w.key("participants");
    w.beginArray();
    for (const CallParticipant& participant : c.participants)
        encode(w, participant);
    w.end();
    w.end();
}

template <class Record>
Json toDom(const Record& record)
{
    DomWriter w;
    encode(w, record);
    return w.take();
}

template <class Record>
void appendText(std::string& out, const Record& record)
{
    TextWriter w(out);
    encode(w, record);
}

} // namespace tavelin::encoding
