#pragma once

#include "models/chat_message.h"
#include "models/json.h"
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
// stays.
//
// Sealed material that cannot even be read (bad Base64, a nonce of the wrong length, a
// plaintext that is no UTF-8) counts as undecryptable like a wrong key: any member can post
// such a record, and it must not make the chat unreadable for the others. Failures to get the
// key (the service, the secure store) are raised, so that the caller can try again.
QCoro::Task<ChatMessage> decryptChatMessage(E2eeService& e2ee, ChatMessage message, RequestFunction request);

// ChatMessage::fromJson for a record from the service, tolerant of its encrypted parts: when
// the record fails to decode only because of its `encryption` object, it is read without it,
// shows the placeholder and carries an empty encryption record (so that an edit of it is
// encrypted again and it is never forwarded in the clear); an attachment whose `encryption`
// cannot be read is left out. Any other decoding failure is raised as before.
ChatMessage decodeReceivedMessage(const Json& record);

} // namespace tavelin
