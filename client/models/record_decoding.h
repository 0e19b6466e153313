#pragma once

// How every record is read, once, over any decoding view (decode_rules.h). fromJson runs
// these over the nlohmann DOM, fast_json_reader.cpp over simdjson. Internal to the models unit.

#include "models/attachment_encryption.h"
#include "models/call_model.h"
#include "models/call_participant.h"
#include "models/chat_message.h"
#include "models/chat_model.h"
#include "models/decode_rules.h"
#include "models/inline_bot_button.h"
#include "models/last_message.h"
#include "models/message_attachment.h"
#include "models/message_encryption.h"
#include "models/message_reaction.h"
#include "models/public_user.h"

namespace tavelin::decoding {

template <class V>
PublicUser decodePublicUser(const V& o, const JsonPath& p)
{
    PublicUser u;
    u.id = requiredString(o, p, "id");
    const auto username = optionalString(o, p, "username");
    u.username = username.value_or(QString());
    const auto displayName = optionalString(o, p, "displayName");
    u.displayName = displayName ? *displayName : u.username;
    u.avatarUrl = optionalString(o, p, "avatarUrl");
    u.bio = stringOr(o, p, "bio", QString());
    u.online = flag(o, "online");
    u.isContact = flag(o, "isContact");
    u.blocked = flag(o, "blocked");
    u.isBot = flag(o, "isBot");
    u.role = optionalString(o, p, "role");
    u.lastSeenAt = optionalTime(o, p, "lastSeenAt");
    return u;
}

template <class V>
LastMessage decodeLastMessage(const V& o, const JsonPath& p)
{
    LastMessage m;
    m.id = requiredString(o, p, "id");
    m.senderId = requiredString(o, p, "senderId");
    m.type = requiredString(o, p, "type");
    m.text = stringOr(o, p, "text", QString());
    m.createdAt = requiredTime(o, p, "createdAt");
    m.deleted = flag(o, "deleted");
    return m;
}

template <class V>
ChatModel decodeChatModel(const V& o, const JsonPath& p)
{
    ChatModel c;
    c.id = requiredString(o, p, "id");
    c.type = requiredString(o, p, "type");
    if (auto title = optionalString(o, p, "title"))
        c.title = std::move(*title);
    c.avatarUrl = optionalString(o, p, "avatarUrl");
    c.description = stringOr(o, p, "description", QString());
    if (auto role = optionalString(o, p, "role"))
        c.role = std::move(*role);
    c.peer = nestedObject(o, p, "peer", decodePublicUser<V>);
    c.memberCount = optionalNumber(o, p, "memberCount").value_or(0);
    c.unreadCount = optionalNumber(o, p, "unreadCount").value_or(0);
    c.lastMessage = nestedObject(o, p, "lastMessage", decodeLastMessage<V>);
    c.createdAt = requiredTime(o, p, "createdAt");
    c.updatedAt = requiredTime(o, p, "updatedAt");
    c.archivedAt = optionalTime(o, p, "archivedAt");
    c.pinnedAt = optionalTime(o, p, "pinnedAt");
    return c;
}

template <class V>
AttachmentEncryption decodeAttachmentEncryption(const V& o, const JsonPath& p)
{
    AttachmentEncryption e;
    e.keyVersion = requiredInteger(o, p, "keyVersion");
    e.fileId = requiredString(o, p, "fileId");
    e.nonce = requiredString(o, p, "nonce");
    e.mac = requiredString(o, p, "mac");
    e.metadataNonce = requiredString(o, p, "metadataNonce");
    e.metadataCiphertext = requiredString(o, p, "metadataCiphertext");
    e.metadataMac = requiredString(o, p, "metadataMac");
    return e;
}

template <class V>
MessageEncryption decodeMessageEncryption(const V& o, const JsonPath& p)
{
    MessageEncryption e;
    e.version = optionalInteger(o, p, "version").value_or(1);
    if (auto algorithm = optionalString(o, p, "algorithm"))
        e.algorithm = std::move(*algorithm);
    e.keyVersion = requiredInteger(o, p, "keyVersion");
    e.nonce = requiredString(o, p, "nonce");
    e.ciphertext = requiredString(o, p, "ciphertext");
    e.mac = requiredString(o, p, "mac");
    return e;
}

template <class V>
MessageAttachment decodeMessageAttachment(const V& o, const JsonPath& p)
{
    MessageAttachment a;
    a.url = requiredString(o, p, "url");
    a.name = requiredString(o, p, "name");
    a.mimeType = requiredString(o, p, "mimeType");
    a.size = requiredNumber(o, p, "size");
    a.durationMs = optionalNumber(o, p, "durationMs");
    a.width = optionalNumber(o, p, "width");
    a.height = optionalNumber(o, p, "height");
    a.encryption = nestedObject(o, p, "encryption", decodeAttachmentEncryption<V>);
    return a;
}

template <class V>
InlineBotButton decodeInlineBotButton(const V& o, const JsonPath& p)
{
    InlineBotButton b;
    b.text = stringOr(o, p, "text", QString());
    b.callbackData = optionalString(o, p, "callbackData");
    b.url = optionalString(o, p, "url");
    return b;
}

template <class V>
MessageReaction decodeMessageReaction(const V& o, const JsonPath& p)
{
    MessageReaction r;
    r.emoji = requiredString(o, p, "emoji");
    r.count = requiredNumber(o, p, "count");
    r.mine = flag(o, "mine");
    return r;
}

template <class V>
DeliveryState decodeDelivery(const V& o)
{
    const auto value = o.find("delivery");
    if (!value || value->kind() != JsonKind::String)
        return DeliveryState::sent;
    return deliveryStateFromName(value->string());
}

template <class V>
InlineKeyboard decodeInlineKeyboard(const V& o, const JsonPath& p)
{
    InlineKeyboard keyboard;
    const auto markup = o.find("replyMarkup");
    if (!markup || markup->kind() != JsonKind::Object)
        return keyboard;
    const JsonPath markupPath = p.child("replyMarkup");
    forEachListElement(*markup, markupPath, "inlineKeyboard", [&](const V& row, const JsonPath& rowPath) {
        if (row.kind() != JsonKind::Array)
            fail(rowPath, "expected a list");
        std::vector<InlineBotButton> buttons;
        std::size_t index = 0;
        row.forEachElement([&](const V& button) {
            const JsonPath buttonPath = rowPath.element(index++);
            requireObject(button, buttonPath);
            buttons.push_back(decodeInlineBotButton(button, buttonPath));
        });
        keyboard.push_back(std::move(buttons));
    });
    return keyboard;
}

template <class V>
ChatMessage decodeChatMessage(const V& o, const JsonPath& p)
{
    ChatMessage m;
    m.id = requiredString(o, p, "id");
    auto clientId = optionalString(o, p, "clientId");
    m.clientId = clientId ? std::move(*clientId) : m.id;
    m.chatId = requiredString(o, p, "chatId");
    m.senderId = requiredString(o, p, "senderId");
    if (auto type = optionalString(o, p, "type"))
        m.type = std::move(*type);
    m.text = stringOr(o, p, "text", QString());
    m.encryption = nestedObject(o, p, "encryption", decodeMessageEncryption<V>);
    m.attachment = nestedObject(o, p, "attachment", decodeMessageAttachment<V>);
    m.replyToId = optionalString(o, p, "replyToId");
    m.forwardedFromId = optionalString(o, p, "forwardedFromId");
    m.createdAt = requiredTime(o, p, "createdAt");
    m.editedAt = optionalTime(o, p, "editedAt");
    m.deletedAt = optionalTime(o, p, "deletedAt");
    m.pinnedAt = optionalTime(o, p, "pinnedAt");
    auto sender = nestedObject(o, p, "sender", decodePublicUser<V>);
    m.sender = sender ? std::move(*sender) : PublicUser::placeholder(m.senderId);
    m.reactions = objectList(o, p, "reactions", decodeMessageReaction<V>);
    m.readBy = stringList(o, p, "readBy");
    m.delivery = decodeDelivery(o);
    m.inlineKeyboard = decodeInlineKeyboard(o, p);
    return m;
}

template <class V>
CallParticipant decodeCallParticipant(const V& o, const JsonPath& p)
{
    CallParticipant c;
    c.userId = requiredString(o, p, "userId");
    c.state = requiredString(o, p, "state");
    const auto displayName = optionalString(o, p, "displayName");
    const auto username = optionalString(o, p, "username");
    c.displayName = displayName ? *displayName : username ? *username : QStringLiteral("Пользователь");
    c.username = username.value_or(QString());
    c.avatarUrl = optionalString(o, p, "avatarUrl");
    c.joinedAt = optionalTime(o, p, "joinedAt");
    c.leftAt = optionalTime(o, p, "leftAt");
    return c;
}

template <class V>
CallModel decodeCallModel(const V& o, const JsonPath& p)
{
    CallModel c;
    c.id = requiredString(o, p, "id");
    c.chatId = requiredString(o, p, "chatId");
    c.initiatedBy = requiredString(o, p, "initiatedBy");
    c.kind = requiredString(o, p, "kind");
    c.status = requiredString(o, p, "status");
    if (auto chatType = optionalString(o, p, "chatType"))
        c.chatType = std::move(*chatType);
    c.chatTitle = optionalString(o, p, "chatTitle");
    c.createdAt = requiredTime(o, p, "createdAt");
    c.answeredAt = optionalTime(o, p, "answeredAt");
    c.endedAt = optionalTime(o, p, "endedAt");
    c.endedReason = optionalString(o, p, "endedReason");
    c.participants = objectList(o, p, "participants", decodeCallParticipant<V>);
    return c;
}

// Entry point for a whole document value: the value itself must be an object.
template <class V, class Decode>
auto decodeRoot(const V& value, std::string_view rootName, Decode decode)
{
    const JsonPath path(rootName);
    requireObject(value, path);
    return decode(value, path);
}

} // namespace tavelin::decoding
