#include "e2ee/message_decryption.h"

#include "e2ee/e2ee_error.h"
#include "e2ee/e2ee_payload.h"
#include "e2ee/e2ee_service.h"
#include "e2ee/formats.h"
#include "models/json_decode_error.h"

#include <optional>
#include <string>
#include <string_view>

namespace tavelin {

namespace {

std::optional<std::int64_t> optionalInteger(const Json& metadata, const char* key)
{
    const auto it = metadata.find(key);
    if (it == metadata.end() || !it->is_number())
        return std::nullopt;
    return e2ee_json::toInteger(*it, key);
}

QString stringOr(const Json& metadata, const char* key, const QString& fallback)
{
    const auto it = metadata.find(key);
    if (it == metadata.end() || !it->is_string())
        return fallback;
    return QString::fromStdString(it->get<std::string>());
}

bool isWithin(const std::string& path, std::string_view part)
{
    return path.starts_with(part) && (path.size() == part.size() || path[part.size()] == '.');
}

} // namespace

ChatMessage decodeReceivedMessage(const Json& record)
{
    std::optional<Json> readable; // the record without the parts that failed, once one did
    bool textUnreadable = false;
    bool attachmentUnreadable = false;
    for (;;) {
        try {
            ChatMessage message = ChatMessage::fromJson(readable ? *readable : record);
            if (textUnreadable) {
                message.text = kUndecryptableMessageText;
                message.encryption = MessageEncryption();
            } else if (attachmentUnreadable && !message.encryption && message.text.isEmpty()) {
                message.text = kUndecryptableMessageText;
            }
            return message;
        } catch (const JsonDecodeError& error) {
            if (!readable)
                readable = record;
            if (!textUnreadable && isWithin(error.path(), "message.encryption")) {
                textUnreadable = true;
                readable->erase("encryption");
            } else if (!attachmentUnreadable && isWithin(error.path(), "message.attachment.encryption")) {
                attachmentUnreadable = true;
                readable->erase("attachment");
            } else {
                throw;
            }
        }
    }
}

namespace {

// The service is named by pointer: it is used again after the first wait.
QCoro::Task<ChatMessage> decryptWith(E2eeService* service, ChatMessage message, RequestFunction request)
{
    E2eeService& e2ee = *service;
    ChatMessageChanges changes;
    if (message.encryption) {
        const MessageEncryption& enc = *message.encryption;
        const E2eePayload payload{enc.keyVersion, enc.nonce, enc.ciphertext, enc.mac};
        std::optional<QString> text;
        // Unreadable material asks for no key at all.
        if (e2ee::wellFormedSealed(payload.nonce, payload.ciphertext, payload.mac)) {
            try {
                auto decrypting =
                    e2ee.decryptText(message.chatId, message.senderId, message.clientId, payload, request);
                text = co_await std::move(decrypting);
            } catch (const E2eeError&) {
                // The plaintext (or the key's envelope) does not read: nothing to show.
            }
        }
        changes.text = text.value_or(kUndecryptableMessageText);
    }

    if (message.attachment && message.attachment->encryption) {
        const MessageAttachment& received = *message.attachment;
        const AttachmentEncryption& enc = *received.encryption;
        std::optional<Json> metadata;
        if (e2ee::wellFormedSealed(enc.metadataNonce, enc.metadataCiphertext, enc.metadataMac)) {
            try {
                auto decrypting = e2ee.decryptFileMetadata(message.chatId, enc.keyVersion, enc.fileId,
                                                           enc.metadataNonce, enc.metadataCiphertext,
                                                           enc.metadataMac, request);
                metadata = co_await std::move(decrypting);
            } catch (const E2eeError&) {
                // Metadata that does not read leaves the attachment as received.
            }
        }
        if (metadata) {
            MessageAttachment described;
            described.url = received.url;
            described.encryption = received.encryption;
            described.name = stringOr(*metadata, "name", QStringLiteral("Вложение"));
            described.mimeType = stringOr(*metadata, "mimeType", QStringLiteral("application/octet-stream"));
            described.size = optionalInteger(*metadata, "size").value_or(received.size);
            described.durationMs = optionalInteger(*metadata, "durationMs");
            described.width = optionalInteger(*metadata, "width");
            described.height = optionalInteger(*metadata, "height");
            changes.attachment = std::move(described);
        }
    }
    co_return message.copyWith(changes);
}

} // namespace

QCoro::Task<ChatMessage> decryptChatMessage(E2eeService& e2ee, ChatMessage message, RequestFunction request)
{
    return decryptWith(&e2ee, std::move(message), std::move(request));
}

} // namespace tavelin
