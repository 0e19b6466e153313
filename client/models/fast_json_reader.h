#pragma once

#include "models/attachment_encryption.h"
#include "models/call_model.h"
#include "models/call_participant.h"
#include "models/chat_message.h"
#include "models/chat_model.h"
#include "models/inline_bot_button.h"
#include "models/last_message.h"
#include "models/message_attachment.h"
#include "models/message_encryption.h"
#include "models/message_reaction.h"
#include "models/public_user.h"

#include <simdjson.h>

#include <QByteArray>

#include <string>

namespace tavelin {

// Reads JSON text straight into records with simdjson, for large inputs such as the offline
// cache, where building a nlohmann DOM first is the slow part. Records come out exactly as
// fromJson would give them: both pass through the same decoding rules, and a value read
// here fails with the same JsonDecodeError and path.
//
// The reader keeps its parse buffers between documents; an element it returns stays valid
// until the next parse on the same reader.
class FastJsonReader {
public:
    // Malformed JSON (and JSON nested deeper than simdjson's limit) raises JsonDecodeError
    // with the path "document".
    simdjson::dom::element parse(const char* data, std::size_t length, std::size_t capacity);
    simdjson::dom::element parse(const std::string& text) { return parse(text.data(), text.size(), text.capacity()); }
    simdjson::dom::element parse(const QByteArray& text)
    {
        return parse(text.constData(), static_cast<std::size_t>(text.size()), static_cast<std::size_t>(text.capacity()));
    }

    static PublicUser readPublicUser(simdjson::dom::element value);
    static ChatModel readChatModel(simdjson::dom::element value);
    static LastMessage readLastMessage(simdjson::dom::element value);
    static ChatMessage readChatMessage(simdjson::dom::element value);
    static MessageAttachment readMessageAttachment(simdjson::dom::element value);
    static AttachmentEncryption readAttachmentEncryption(simdjson::dom::element value);
    static MessageEncryption readMessageEncryption(simdjson::dom::element value);
    static InlineBotButton readInlineBotButton(simdjson::dom::element value);
    static MessageReaction readMessageReaction(simdjson::dom::element value);
    static CallModel readCallModel(simdjson::dom::element value);
    static CallParticipant readCallParticipant(simdjson::dom::element value);

private:
    simdjson::dom::parser m_parser;
    std::string m_padded; // reused when the caller's buffer has no room for simdjson's padding
};

} // namespace tavelin
