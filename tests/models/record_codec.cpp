#include "models/record_codec.h"

#include "models/attachment_encryption.h"
#include "models/call_model.h"
#include "models/call_participant.h"
#include "models/chat_message.h"
#include "models/chat_model.h"
#include "models/fast_json_reader.h"
#include "models/inline_bot_button.h"
#include "models/json.h"
#include "models/last_message.h"
#include "models/message_attachment.h"
#include "models/message_encryption.h"
#include "models/message_reaction.h"
#include "models/public_user.h"

#include <stdexcept>

namespace tavelin::test {

namespace {

std::string domDecodeToDump(RecordKind kind, const Json& json)
{
    switch (kind) {
    case RecordKind::user:
        return dumpJson(PublicUser::fromJson(json).toJson());
    case RecordKind::chat:
        return dumpJson(ChatModel::fromJson(json).toJson());
    case RecordKind::lastMessage:
        return dumpJson(LastMessage::fromJson(json).toJson());
    case RecordKind::message:
        return dumpJson(ChatMessage::fromJson(json).toJson());
    case RecordKind::attachment:
        return dumpJson(MessageAttachment::fromJson(json).toJson());
    case RecordKind::attachmentEncryption:
        return dumpJson(AttachmentEncryption::fromJson(json).toJson());
    case RecordKind::messageEncryption:
        return dumpJson(MessageEncryption::fromJson(json).toJson());
    case RecordKind::button:
        return dumpJson(InlineBotButton::fromJson(json).toJson());
    case RecordKind::reaction:
        return dumpJson(MessageReaction::fromJson(json).toJson());
    case RecordKind::call:
        return dumpJson(CallModel::fromJson(json).toJson());
    case RecordKind::participant:
        return dumpJson(CallParticipant::fromJson(json).toJson());
    }
    throw std::logic_error("unknown record kind");
}

std::string fastDecodeToDump(RecordKind kind, const std::string& text)
{
    FastJsonReader reader;
    const simdjson::dom::element root = reader.parse(text);
    switch (kind) {
    case RecordKind::user:
        return dumpJson(FastJsonReader::readPublicUser(root).toJson());
    case RecordKind::chat:
        return dumpJson(FastJsonReader::readChatModel(root).toJson());
    case RecordKind::lastMessage:
        return dumpJson(FastJsonReader::readLastMessage(root).toJson());
    case RecordKind::message:
        return dumpJson(FastJsonReader::readChatMessage(root).toJson());
    case RecordKind::attachment:
        return dumpJson(FastJsonReader::readMessageAttachment(root).toJson());
    case RecordKind::attachmentEncryption:
        return dumpJson(FastJsonReader::readAttachmentEncryption(root).toJson());
    case RecordKind::messageEncryption:
        return dumpJson(FastJsonReader::readMessageEncryption(root).toJson());
    case RecordKind::button:
        return dumpJson(FastJsonReader::readInlineBotButton(root).toJson());
    case RecordKind::reaction:
        return dumpJson(FastJsonReader::readMessageReaction(root).toJson());
    case RecordKind::call:
        return dumpJson(FastJsonReader::readCallModel(root).toJson());
    case RecordKind::participant:
        return dumpJson(FastJsonReader::readCallParticipant(root).toJson());
    }
    throw std::logic_error("unknown record kind");
}

} // namespace

std::string decodeToDump(Reader reader, RecordKind kind, const std::string& jsonText)
{
    switch (reader) {
    case Reader::dom:
        return domDecodeToDump(kind, Json::parse(jsonText));
    case Reader::fast:
        return fastDecodeToDump(kind, jsonText);
    }
    throw std::logic_error("unknown reader");
}

} // namespace tavelin::test
