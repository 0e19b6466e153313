#pragma once

#include "models/chat_message.h"
#include "state/request_function.h"

#include <QCoro/QCoroTask>
#include <QString>

namespace tavelin {

class E2eeService;

// Shown in place of a message text that cannot be decrypted.
inline const QString kUndecryptableMessageText = QStringLiteral("🔒 Не удалось расшифровать сообщение");

// What AppState::_decryptMessage does to every message record that comes from the server: the
// text decrypted (or the placeholder above), an encrypted attachment's real description taken
// from its metadata when that decrypts. Every other field, the encryption record included,
// stays. Errors other than "no key" and a failed tag are raised, not hidden.
QCoro::Task<ChatMessage> decryptChatMessage(E2eeService& e2ee, ChatMessage message, RequestFunction request);

} // namespace tavelin
