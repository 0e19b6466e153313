#include "e2ee/message_decryption.h"

#include "e2ee/e2ee_payload.h"
#include "e2ee/e2ee_service.h"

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



// The service is named by pointer: it is used again after the first wait.
QCoro::Task<ChatMessage> decryptWith(E2eeService* service, ChatMessage message, RequestFunction request)
{
    E2eeService& e2ee = *service;
    ChatMessageChanges changes;
    if (message.encryption) {
        const MessageEncryption& enc = *message.encryption;
        const E2eePayload payload{enc.keyVersion, enc.nonce, enc.ciphertext, enc.mac};
        const std::optional<QString> text =
            co_await e2ee.decryptText(message.chatId, message.senderId, message.clientId, payload, request);
        changes.text = text.value_or(kUndecryptableMessageText);
    }

    if (message.attachment && message.attachment->encryption) {
        const MessageAttachment& received = *message.attachment;
        const AttachmentEncryption& enc = *received.encryption;
        const std::optional<Json> metadata =
            co_await e2ee.decryptFileMetadata(message.chatId, enc.keyVersion, enc.fileId, enc.metadataNonce,
                                              enc.metadataCiphertext, enc.metadataMac, request);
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
