// AppState's outgoing traffic: sending with a local copy that the server's copy replaces, the
// hand-over of encrypted direct texts to the nearby relay, uploads, downloads and the
// operations on existing messages.
//
// Every awaited task below is named first: g++ 12 destroys a capturing lambda or a ?:
// temporary written inside a co_await operand twice, and rejects a braced list there (the
// rule: tests/app/coroutine_rules_test.cpp).
#include "state/app_state.h"

#include "e2ee/e2ee_service.h"
#include "e2ee/message_decryption.h"
#include "state/store_support.h"

#include <QCoro/QCoroNetworkReply>
#include <QHttpMultiPart>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QTimer>
#include <QUuid>

#include <algorithm>
#include <stdexcept>

namespace tavelin {

namespace {

// Two minutes, used in three ways: for a whole download, for an upload's answer body once its head
// has arrived, and as the longest pause without traffic during an upload.
constexpr std::chrono::milliseconds kTransferBound{120000};
// Compared with the size of the ciphertext, not of the plain file. A ciphertext of exactly 50 *
// 1024 * 1024 bytes still passes, one byte more is refused.
constexpr qsizetype kMaxEncryptedFileBytes = 52428800; // 50 MiB

QString uploadFailureText()
{
    return QStringLiteral("Не удалось загрузить файл. Проверьте подключение.");
}

QString uploadRefusedText()
{
    return QStringLiteral("Сервер не принял файл.");
}

QString downloadFailureText()
{
    return QStringLiteral("Не удалось загрузить голосовое сообщение.");
}

QString undecryptableFileText()
{
    return QStringLiteral("Не удалось расшифровать файл.");
}

QString missingChatKeyText()
{
    return QStringLiteral("Не удалось получить ключ шифрования чата.");
}

QString tooLargeAfterEncryptionText()
{
    return QStringLiteral("Файл слишком большой после шифрования.");
}

QString method(const char* name)
{
    return QString::fromLatin1(name);
}

QString directType()
{
    return QStringLiteral("direct");
}

QString encryptedUploadType()
{
    return QStringLiteral("application/octet-stream");
}

// The upload form names sealed bytes by their file id, so "f1" gives "encrypted-f1.bin"; the real
// name stays in the attachment that uploadChatAttachment returns.
QString encryptedUploadName(const QString& fileId)
{
    return QStringLiteral("encrypted-") + fileId + QStringLiteral(".bin");
}

// Drops trailing slashes first, so that a base path of "/api", "/api/" or "/api//" gives
// "/api/uploads" in each case.
QUrl uploadUrl(const QUrl& apiBaseUrl)
{
    QString base = apiBaseUrl.toString(QUrl::FullyEncoded);
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return QUrl(base + QStringLiteral("/uploads"), QUrl::TolerantMode);
}

QString textType()
{
    return QStringLiteral("text");
}

QString newUuid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// Ids come from the service; encoding keeps one with "/", "?" or "#" inside its own segment.
QString segment(const QString& value)
{
    // "a/b" becomes "a%2Fb", for example. The result is ASCII, so fromLatin1 loses nothing.
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

QString chatMessagesPath(const QString& chatId)
{
    return QStringLiteral("/chats/") + segment(chatId) + QStringLiteral("/messages");
}

// The tail is appended as it stands, without encoding, so pass only fixed text there; anything
// variable goes through segment() first, as reactionPath does.
QString messagePath(const QString& messageId, const char* tail = "")
{
    return QStringLiteral("/messages/") + segment(messageId) + QString::fromLatin1(tail);
}

QString deletePath(const QString& messageId, bool forEveryone)
{
    return messagePath(messageId) + (forEveryone ? QStringLiteral("?scope=everyone") : QStringLiteral("?scope=me"));
}

// A thumbs-up, whose UTF-8 bytes are F0 9F 91 8D, ends the path as "/reactions/%F0%9F%91%8D".
QString reactionPath(const QString& messageId, const QString& emoji)
{
    // The emoji is one path segment, its UTF-8 bytes percent-encoded.
    return messagePath(messageId, "/reactions/") + segment(emoji);
}

std::string utf8(const QString& text)
{
    return text.toStdString();
}

// Rethrows to get the exception's type back and turns it into text for m_lastError. The pointer
// must hold an exception, as rethrowing a null one is undefined.
QString errorTextOf(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        return store::errorText(error);
    } catch (...) {
        return store::unexpectedAnswerText();
    }
}

// Builds what the chat shows until the service answers. The "local:" id is provisional; the client
// id together with the sender id is what finds this copy again. The text is plain here even when
// the request carries it encrypted.
ChatMessage localCopy(const QString& chatId, const QString& clientId, const QString& text, const QString& type,
                      const std::optional<MessageAttachment>& attachment, const std::optional<QString>& replyToId,
                      const PublicUser& me)
{
    ChatMessage copy;
    copy.id = QStringLiteral("local:") + clientId;
    copy.clientId = clientId;
    copy.chatId = chatId;
    copy.senderId = me.id;
    copy.type = type;
    copy.text = text;
    copy.attachment = attachment;
    copy.replyToId = replyToId;
    copy.createdAt = currentInstant();
    copy.sender = me;
    copy.delivery = DeliveryState::sending;
    return copy;
}

// With an encryption the text field is sent empty, so the plain text never travels beside its
// ciphertext. Attachment and reply keys are left out when absent.
Json newMessageBody(const QString& clientId, const QString& type, const QString& text,
                    const std::optional<Json>& encryption, const std::optional<MessageAttachment>& attachment,
                    const std::optional<QString>& replyToId)
{
    Json body = Json::object();
    body["clientId"] = utf8(clientId);
    body["type"] = utf8(type);
    body["text"] = encryption ? std::string() : utf8(text);
    if (encryption)
        body["encryption"] = *encryption;
    if (attachment)
        body["attachment"] = attachment->toWireJson();
    if (replyToId)
        body["replyToId"] = utf8(*replyToId);
    return body;
}

// The text is always empty, so the relay gets the content only as ciphertext. The client id is the
// one the failed request used, which keeps both routes tied to the same message.
Json relayPayload(const QString& recipientId, const PublicUser& me, const QString& clientId, const QString& chatId,
                  const Json& encryption)
{
    Json payload = Json::object();
    payload["recipientId"] = utf8(recipientId);
    payload["senderId"] = utf8(me.id);
    payload["sender"] = me.toJson();
    payload["clientId"] = utf8(clientId);
    payload["chatId"] = utf8(chatId);
    payload["text"] = "";
    payload["encryption"] = encryption;
    payload["createdAt"] = formatInstant(currentInstant());
    return payload;
}

// Keeps the rule of newMessageBody: an encrypted edit leaves the plain text field empty.
Json editBody(const QString& text, const std::optional<Json>& encryption)
{
    Json body = Json::object();
    body["text"] = encryption ? std::string() : utf8(text);
    if (encryption)
        body["encryption"] = *encryption;
    return body;
}

Json forwardBody(const QStringList& chatIds)
{
    Json targets = Json::array();
    for (const QString& chatId : chatIds) {
        Json target = Json::object();
        target["chatId"] = utf8(chatId);
        // Each target gets a client id of its own, because forwarding to three chats makes three
        // separate messages.
        target["clientId"] = utf8(newUuid());
        targets.push_back(std::move(target));
    }
    Json body = Json::object();
    body["targets"] = std::move(targets);
    return body;
}

Json singleField(const char* key, const QString& value)
{
    Json body = Json::object();
    body[key] = utf8(value);
    return body;
}

// Describes the plain file for encryptFile: its real name, type and size before encryption. A
// duration, width or height that is not known is left out rather than sent as zero.
Json fileMetadata(const QString& name, const QString& mimeType, qsizetype size, const AttachmentDetails& details)
{
    Json metadata = Json::object();
    metadata["name"] = utf8(name);
    metadata["mimeType"] = utf8(mimeType);
    metadata["size"] = static_cast<std::int64_t>(size);
    if (details.durationMs)
        metadata["durationMs"] = *details.durationMs;
    if (details.width)
        metadata["width"] = *details.width;
    if (details.height)
        metadata["height"] = *details.height;
    return metadata;
}

// Only the URL comes from the upload's answer; the rest is what the caller knows. For a sealed
// file the service saw a generic name and type and the ciphertext's size, which must not replace
// the real ones.
MessageAttachment describedAttachment(const QString& url, const QString& name, const QString& mimeType,
                                      qsizetype size, const AttachmentDetails& details)
{
    MessageAttachment attachment;
    attachment.url = url;
    attachment.name = name;
    attachment.mimeType = mimeType;
    attachment.size = size;
    attachment.durationMs = details.durationMs;
    attachment.width = details.width;
    attachment.height = details.height;
    return attachment;
}

// Copies everything from the payload except the ciphertext, which is uploaded on its own.
// downloadAttachmentBytes later needs the key version, file id, nonce and mac from here to open
// the file.
AttachmentEncryption attachmentEncryption(const E2eeFilePayload& payload)
{
    AttachmentEncryption encryption;
    encryption.keyVersion = payload.keyVersion;
    encryption.fileId = payload.fileId;
    encryption.nonce = payload.nonce;
    encryption.mac = payload.mac;
    encryption.metadataNonce = payload.metadataNonce;
    encryption.metadataCiphertext = payload.metadataCiphertext;
    encryption.metadataMac = payload.metadataMac;
    return encryption;
}

// type "/" subtype, both RFC 7230 tokens, optionally followed by parameters.
bool parsableMimeType(const QString& mimeType)
{
    // Accepts "image/png" and "text/plain; charset=utf-8"; rejects "image", which has no subtype,
    // and "image/ png", whose subtype would start with a space. Being static, the pattern is
    // compiled once.
    static const QRegularExpression pattern(
        QStringLiteral("^[A-Za-z0-9!#$%&'*+.^_`|~-]+/[A-Za-z0-9!#$%&'*+.^_`|~-]+[ \\t]*(;.*)?$"));
    return pattern.match(mimeType).hasMatch();
}

// A quoted-string for the file name: quotes and backslashes escaped, line breaks dropped so
// that a name cannot add header lines of its own.
QByteArray dispositionFor(const QString& name)
{
    QByteArray quoted;
    for (const char c : name.toUtf8()) {
        // Works on the UTF-8 bytes, where these ASCII values cannot occur inside a longer
        // character. The name a"b leaves as a\"b, and a line break between two letters simply
        // joins them.
        if (c == '\r' || c == '\n')
            continue;
        if (c == '"' || c == '\\')
            quoted.append('\\');
        quoted.append(c);
    }
    return "form-data; name=\"file\"; filename=\"" + quoted + '"';
}

// The caller owns the returned form and must keep it alive until the upload has finished, since
// the network layer reads from it while sending.
QHttpMultiPart* uploadForm(const QByteArray& bytes, const QString& mimeType, const QString& name)
{
    auto* form = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    QHttpPart part;
    part.setRawHeader("Content-Disposition", dispositionFor(name));
    part.setRawHeader("Content-Type", mimeType.toUtf8());
    part.setBody(bytes); // shared, not copied
    form->append(part);
    return form;
}

// A timeout (4) or a cancelled operation (5) counts as a transport failure; a 404 (203) does not,
// so its status and body can still be read.
bool isTransportFailure(QNetworkReply::NetworkError error)
{
    // Below 200 are the connection, TLS and proxy layers; from 200 on an HTTP status arrived.
    return error != QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied;
}

// Reads the "message" string of an error body. With no body, another JSON type or a message that
// is not a string it returns nothing, and the caller uses its own text.
std::optional<QString> serverMessage(const std::optional<Json>& body)
{
    if (!body || !body->is_object())
        return std::nullopt;
    const auto message = body->find("message");
    if (message == body->end() || !message->is_string())
        return std::nullopt;
    return QString::fromStdString(message->get<std::string>());
}

// Another member may send under the same client id: a copy of one's own message is the one
// with one's own sender id and that client id.
bool isOwnCopy(const ChatMessage& message, const QString& senderId, const QString& clientId)
{
    return message.clientId == clientId && message.senderId == senderId;
}

// Replaces the own copy with this client id by one in the given delivery state.
bool markDelivery(AppState::MessageList& list, const QString& senderId, const QString& clientId,
                  DeliveryState delivery)
{
    // Stored messages are const and shared, so the entry is swapped for a changed copy; whoever
    // still holds the old pointer keeps an unchanged message. The result is false when the copy is
    // no longer in the list, and then there is no change to announce.
    const auto found = std::find_if(list.begin(), list.end(), [&](const MessagePtr& message) {
        return isOwnCopy(*message, senderId, clientId);
    });
    if (found == list.end())
        return false;
    ChatMessageChanges changes;
    changes.delivery = delivery;
    *found = std::make_shared<const ChatMessage>((*found)->copyWith(changes));
    return true;
}

ChatMessageChanges editedChanges(const QString& text)
{
    ChatMessageChanges changes;
    changes.text = text;
    changes.editedAt = currentInstant();
    return changes;
}

// Unpinning needs its own flag: an unset pinnedAt means "leave it alone", as in a change that only
// touches the delivery state.
ChatMessageChanges pinnedChanges(bool pinned)
{
    ChatMessageChanges changes;
    if (pinned)
        changes.pinnedAt = currentInstant();
    else
        changes.clearPinned = true;
    return changes;
}

ChatMessageChanges reactionChanges(std::vector<MessageReaction> reactions)
{
    ChatMessageChanges changes;
    changes.reactions = std::move(reactions);
    return changes;
}

// Takes the service's list as the new state but decides "mine" for the toggled emoji itself, as
// the opposite of what it was. If a user withdraws a reaction that two others also gave, the entry
// stays and mine becomes false; an emoji missing from the answer is not added.
std::vector<MessageReaction> reactionsFromAnswer(const std::optional<Json>& answer, const QString& emoji, bool wasMine)
{
    if (!answer || !answer->is_array())
        throw ApiFailure(store::unexpectedAnswerText());
    std::vector<MessageReaction> reactions;
    reactions.reserve(answer->size());
    for (const Json& element : *answer) {
        MessageReaction reaction = MessageReaction::fromJson(element);
        if (reaction.emoji == emoji)
            reaction.mine = !wasMine;
        reactions.push_back(std::move(reaction));
    }
    return reactions;
}

// Matches by exception type alone. It decides whether _sendMessage may try the relay, so a refusal
// that did arrive from the service must not be thrown as ServiceUnreachable.
bool isUnreachable(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const ServiceUnreachable&) {
        return true;
    } catch (...) {
        return false;
    }
}

// Looks through the active chats first, then the archived ones. The pointer belongs to the list,
// so do not use it after a co_await, during which the lists may be replaced; copy what is needed
// before.
const ChatModel* findChat(const AppState::ChatList& chats, const AppState::ChatList& archived, const QString& chatId)
{
    for (const AppState::ChatList* list : {&chats, &archived}) {
        for (const ChatPtr& chat : *list) {
            if (chat->id == chatId)
                return chat.get();
        }
    }
    return nullptr;
}

} // namespace

// --- Sending ---

void AppState::_placeLocalCopy(ChatMessage copy)
{
    // Copied because the message is moved away two lines below, while the id is still needed for
    // the signal.
    const QString chatId = copy.chatId;
    // operator[] makes an empty list for a chat whose messages were not loaded yet, so the first
    // message has somewhere to go.
    MessageList& list = m_messages[chatId];
    auto made = std::make_shared<const ChatMessage>(std::move(copy));
    // Has to come before the list takes the pointer: after the move, made is null.
    _noteMessageKeys(chatId, *made);
    // A retry takes the failed copy's place; a new message goes last, whatever the clocks say.
    const auto found = std::find_if(list.begin(), list.end(), [&](const MessagePtr& message) {
        return isOwnCopy(*message, made->senderId, made->clientId);
    });
    if (found != list.end())
        *found = std::move(made);
    else
        list.push_back(std::move(made));
    Q_EMIT messagesChanged(chatId);
    notifyListeners();
}

QCoro::Task<bool> AppState::_handToRelay(QString chatId, QString clientId, QString text, QString type,
                                         bool hasAttachment, std::optional<Json> encryption, bool encryptionFailed)
{
    // Only a relay that exists here and is switched on carries anything; on a desktop without
    // one a packet would wait in the outbox for nobody while the message showed as sent.
    if (!m_quen->available() || !m_quen->enabled())
        co_return false;
    // The relay carries plain text messages in direct chats with a known peer and nothing else;
    // for groups, other types and attachments the send stays failed.
    const ChatModel* chat = findChat(m_chats, m_archivedChats, chatId);
    if (!chat || chat->type != directType() || !chat->peer || type != textType() || hasAttachment)
        co_return false;
    // Taken out of the chat now, because the sealing below suspends and the chat pointer may not
    // survive that.
    const QString recipientId = chat->peer->id;
    try {
        // Three cases: a ciphertext made for the failed request is reused; if sealing itself
        // failed, the held key is tried; if sealing went through but gave no payload, nothing is
        // sealed here and the check below returns false.
        if (!encryption && encryptionFailed) {
            // Key resolution asks the service, which is what could not be reached: the relay
            // takes the text sealed with the newest chat key this device already holds.
            auto sealing = e2ee().encryptTextWithHeldKey(chatId, currentUserId(), clientId, text);
            const std::optional<E2eePayload> held = co_await std::move(sealing);
            if (held)
                encryption = held->toJson();
        }
        // Without a ciphertext nothing is handed over, so plain text never reaches the relay.
        if (!encryption)
            co_return false;
        auto sending = m_quen->send(relayPayload(recipientId, _me(), clientId, chatId, *encryption));
        co_return co_await std::move(sending);
    } catch (...) {
        // A relay error only means "not taken". The caller still holds the service's failure and
        // reports that one.
        co_return false;
    }
}

// Places the local copy, saves the cache, encrypts, posts and stores the service's copy. A failure
// is kept and handled after the try block: the relay may take the message, otherwise the copy is
// marked failed and the error is rethrown. After a success by either route the cache is saved and
// the chat list reloaded. The session is checked again after the awaits, before the store is
// touched.
QCoro::Task<> AppState::_sendMessage(QString chatId, QString text, QString type, SendOptions options)
{
    // Checked before a copy is placed, so an empty message leaves no trace. An attachment alone is
    // enough to send.
    if (text.isEmpty() && !options.attachment)
        co_return;
    // A retry keeps its client id, so _placeLocalCopy finds the failed copy and replaces it
    // instead of adding a second one.
    const QString clientId = options.retryClientId ? *options.retryClientId : newUuid();
    // After a sign-out nothing of this send may reach the store again: not the server's copy,
    // not a failure mark, not the relay, not a cache save; and no error goes to a screen.
    const SessionTicket session = _sessionTicket();
    _placeLocalCopy(localCopy(chatId, clientId, text, type, options.attachment, options.replyToId, _me()));

    // These three live outside the try block because the handling after it needs them: the
    // ciphertext for reuse, the flag to know whether sealing failed, and the failure itself.
    std::optional<Json> encryption;
    bool encryptionFailed = false;
    std::exception_ptr failure;
    try {
        // Comes after the copy was placed, so the cache is written from a store that already has
        // the message. If this save throws, nothing is posted and the copy ends up failed.
        auto saving = _saveMessengerCache();
        co_await std::move(saving);
        if (!_sessionLive(session))
            co_return;

        if (!text.isEmpty()) {
            // Set before the call and cleared once it has returned, so it stays true exactly when
            // encryptText threw. That tells _handToRelay to try the key it holds.
            encryptionFailed = true;
            auto encrypting = e2ee().encryptText(chatId, currentUserId(), clientId, text, requestFunction());
            const std::optional<E2eePayload> payload = co_await std::move(encrypting);
            if (!_sessionLive(session))
                co_return;
            encryptionFailed = false;
            // Without a payload encryption stays unset, and newMessageBody then sends the text
            // itself.
            if (payload)
                encryption = payload->toJson();
        }

        auto posting = request(method("POST"), chatMessagesPath(chatId),
                               newMessageBody(clientId, type, text, encryption, options.attachment, options.replyToId));
        const std::optional<Json> answer = co_await std::move(posting);
        if (!_sessionLive(session))
            co_return;
        if (!answer || !answer->is_object())
            throw ApiFailure(store::unexpectedAnswerText());
        // The answer carries an encrypted text as ciphertext, so it is decrypted before it may
        // take the local copy's place in the store.
        auto decrypting = _decryptMessage(decodeReceivedMessage(*answer));
        ChatMessage created = co_await std::move(decrypting);
        if (!_sessionLive(session))
            co_return;
        _upsertMessage(std::move(created));
    } catch (...) {
        // Only stored here, because C++ does not allow co_await inside a catch handler and the
        // relay has to be awaited.
        failure = std::current_exception();
    }

    if (failure) {
        if (!_sessionLive(session))
            co_return;
        // Only a service that gave no answer at all is worked around: a refusal (a block, a
        // removed member, a rejected body) would be refused again, so the copy fails and keeps
        // its error for the retry.
        bool taken = false;
        if (isUnreachable(failure)) {
            auto relaying = _handToRelay(chatId, clientId, text, type, options.attachment.has_value(), encryption,
                                         encryptionFailed);
            taken = co_await std::move(relaying);
            if (!_sessionLive(session))
                co_return;
        }
        // Looked up afresh, since the map may have changed during the awaits above. find() is used
        // rather than operator[], which would bring back a list removed in the meantime.
        const auto list = m_messages.find(chatId);
        if (list != m_messages.end()
            && markDelivery(*list, currentUserId(), clientId, taken ? DeliveryState::sent : DeliveryState::failed))
            Q_EMIT messagesChanged(chatId);
        // A message the relay took counts as sent, so no error is left to show. Otherwise the text
        // of the original failure is kept, not one from the relay.
        if (taken)
            m_lastError.reset();
        else
            m_lastError = errorTextOf(failure);
        notifyListeners();
        try {
            auto saving = _saveMessengerCache();
            co_await std::move(saving);
        } catch (...) {
            // The send's own outcome is what the user must see; the next save retries.
        }
        if (!_sessionLive(session))
            co_return;
        // The copy is already marked and the views told before the caller sees the exception. A
        // message the relay took goes on to the save and reload below like one the service
        // accepted.
        if (!taken)
            std::rethrow_exception(failure);
    }

    // The message has gone out by now, so an error from the save or the reload is only recorded.
    // Throwing it would tell the caller that the send itself had failed.
    try {
        auto saving = _saveMessengerCache();
        co_await std::move(saving);
        auto reloading = loadChats();
        co_await std::move(reloading);
    } catch (...) {
        if (_sessionLive(session)) {
            m_lastError = errorTextOf(std::current_exception());
            notifyListeners();
        }
    }
}

// Trimming happens here, so a text of nothing but spaces becomes empty and _sendMessage returns
// without placing a copy.
QCoro::Task<> AppState::sendText(QString chatId, QString text, std::optional<QString> replyToId)
{
    SendOptions options;
    options.replyToId = std::move(replyToId);
    auto sending = _sendMessage(std::move(chatId), text.trimmed(), textType(), std::move(options));
    co_await std::move(sending);
}

// The text is empty, so the text encryption is skipped; a sealed file brings its own encryption
// data inside the attachment.
QCoro::Task<> AppState::sendAttachment(QString chatId, MessageAttachment attachment, QString type)
{
    SendOptions options;
    options.attachment = std::move(attachment);
    auto sending = _sendMessage(std::move(chatId), QString(), std::move(type), std::move(options));
    co_await std::move(sending);
}

// Starts again from the failed copy, whose text is plain, so it is encrypted anew with the key
// valid now; the client id, the reply link and the attachment stay the same.
QCoro::Task<> AppState::retryMessage(ChatMessage message)
{
    SendOptions options;
    options.attachment = message.attachment;
    options.replyToId = message.replyToId;
    options.retryClientId = message.clientId;
    auto sending = _sendMessage(message.chatId, message.text, message.type, std::move(options));
    co_await std::move(sending);
}

// --- Uploads and downloads ---

QCoro::Task<AppState::Answer> AppState::_transfer(QNetworkReply* started, QString failureText,
                                                  bool boundWholeExchange)
{
    // Counted with the REST exchanges, so that isIdle() waits for uploads and downloads too.
    ++m_requestsInFlight;
    // A guard rather than a decrement at the end: its deleter runs on every way out, including the
    // throw below, so the count cannot stay raised.
    const std::unique_ptr<int, void (*)(int*)> inFlight(&m_requestsInFlight, [](int* count) { --*count; });
    // deleteLater, because this coroutine may be resumed from within one of the reply's own
    // signals, where deleting it directly would pull the object from under Qt.
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> reply(started,
                                                                   [](QNetworkReply* r) { r->deleteLater(); });
    // Declared after the reply and so destroyed before it; once the timer is gone it can no longer
    // abort.
    QTimer bound;
    bound.setSingleShot(true);
    bool timedOut = false;
    // abort() makes the reply finish, which resumes the co_await below; the flag then tells this
    // timeout from other errors. The reply is the context object, so the connection ends with it.
    QObject::connect(&bound, &QTimer::timeout, reply.get(), [&timedOut, r = reply.get()] {
        timedOut = true;
        r->abort();
    });
    if (boundWholeExchange) {
        bound.start(kTransferBound);
    } else {
        // An upload may take long to leave; once the answer's head is there, its body must follow.
        QObject::connect(reply.get(), &QNetworkReply::metaDataChanged, &bound, [&bound] {
            // metaDataChanged can come more than once; without this check each signal would
            // restart the two minutes.
            if (!bound.isActive())
                bound.start(kTransferBound);
        });
    }

    // Resumes when the reply finishes, whether it worked or not; the outcome is read from the
    // reply below.
    co_await reply.get();

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // timedOut is tested as well as the status, because an exchange cut off during its body
    // already has a valid status such as 200. A 404 or 500 is no failure here: it is returned for
    // the caller to judge.
    if (timedOut || !status.isValid() || isTransportFailure(reply->error()))
        throw ApiFailure(failureText);
    Answer answer;
    answer.status = status.toInt();
    answer.body = reply->readAll();
    answer.contentType = reply->rawHeader("Content-Type");
    co_return answer;
}

QCoro::Task<MessageAttachment> AppState::uploadAttachment(QByteArray bytes, QString mimeType, QString name,
                                                          bool retry)
{
    const QUrl url = uploadUrl(m_apiBaseUrl);
    _requireSecureTransport(url);
    // Refused before anything is sent, since the type is written as it stands into the header of
    // the form's part.
    if (!parsableMimeType(mimeType))
        throw std::invalid_argument("the MIME type of an upload cannot be parsed");

    QNetworkRequest prepared(url);
    prepared.setSslConfiguration(_sslConfiguration());
    // Without traffic for this long the upload is given up, even before the answer's head.
    prepared.setTransferTimeout(static_cast<int>(kTransferBound.count()));
    if (m_accessToken)
        prepared.setRawHeader("Authorization", "Bearer " + m_accessToken->toUtf8());

    QNetworkReply* reply = nullptr;
    {
        // The unique_ptr covers the stretch until post() has returned. After that the reply
        // becomes the form's parent, so the form lives as long as the upload reads from it and is
        // deleted with the reply.
        std::unique_ptr<QHttpMultiPart> form(uploadForm(bytes, mimeType, name));
        reply = m_apiClient->post(prepared, form.get());
        form.release()->setParent(reply);
    }
    // The whole exchange is not bounded: a large file on a slow line may take longer than two
    // minutes as long as data keeps moving.
    auto transferring = _transfer(reply, uploadFailureText(), false);
    const Answer answer = co_await std::move(transferring);
    // Decoded before the status is looked at, because a refusal carries its explanation in the
    // body too.
    const std::optional<Json> decoded = _decodeBody(answer.body, answer.contentType);

    if (answer.status == 401 && retry && m_refreshToken) {
        // Uploads refresh on their own, outside the refresh that requests share.
        auto rotating = rotate();
        co_await std::move(rotating);
        // Passing false allows one repeat only: a second 401 falls through to the error handling
        // below. The bytes may be moved, as this call has no more use for them.
        auto again = uploadAttachment(std::move(bytes), std::move(mimeType), std::move(name), false);
        co_return co_await std::move(again);
    }
    // A success whose object cannot be read as an attachment gives the unexpected-answer text. A
    // refusal, or a success without an object, goes on to the service's own message and then to
    // the fixed text.
    if (answer.status >= 200 && answer.status <= 299 && decoded && decoded->is_object()) {
        try {
            co_return MessageAttachment::fromJson(*decoded);
        } catch (const std::exception&) {
            throw ApiFailure(store::unexpectedAnswerText());
        }
    }
    if (const std::optional<QString> message = serverMessage(decoded))
        throw ApiFailure(*message);
    throw ApiFailure(uploadRefusedText());
}

QCoro::Task<MessageAttachment> AppState::uploadChatAttachment(QString chatId, QByteArray bytes, QString mimeType,
                                                              QString name, AttachmentDetails details)
{
    // Read before the bytes are moved or released, since both ways below report the plain size.
    const qsizetype plainSize = bytes.size();
    // The encryption works on a shared copy and detaches on its worker thread, so the plain
    // bytes stay for a chat without a key.
    auto encrypting = e2ee().encryptFile(chatId, bytes, fileMetadata(name, mimeType, plainSize, details),
                                         requestFunction());
    std::optional<E2eeFilePayload> payload = co_await std::move(encrypting);

    // No payload means the file goes up as it is, under its real name and type.
    if (!payload) {
        auto uploading = uploadAttachment(std::move(bytes), mimeType, name);
        const MessageAttachment uploaded = co_await std::move(uploading);
        co_return describedAttachment(uploaded.url, name, mimeType, plainSize, details);
    }

    bytes = QByteArray(); // the plain copy is no longer needed during the upload
    // Checked before the upload, so an oversized file costs no traffic.
    if (payload->ciphertext.size() > kMaxEncryptedFileBytes)
        throw ApiFailure(tooLargeAfterEncryptionText());
    // Only the ciphertext is moved out; the file id here, and the nonces and macs used for the
    // result below, are separate fields and stay intact.
    auto uploading = uploadAttachment(std::move(payload->ciphertext), encryptedUploadType(),
                                      encryptedUploadName(payload->fileId));
    const MessageAttachment uploaded = co_await std::move(uploading);
    MessageAttachment result = describedAttachment(uploaded.url, name, mimeType, plainSize, details);
    result.encryption = attachmentEncryption(*payload);
    co_return result;
}

QCoro::Task<QByteArray> AppState::downloadAttachmentBytes(QString url, std::optional<MessageAttachment> attachment,
                                                          QString chatId, bool retry)
{
    // A hit is answered without any network traffic. Only files decrypted at the end of this
    // method are put in this cache; unencrypted ones are fetched each time.
    if (std::optional<QByteArray> held = m_attachmentBytes.take(url))
        co_return std::move(*held);

    const QUrl target(url);
    _requireSecureTransport(target);
    QNetworkRequest prepared(target);
    prepared.setSslConfiguration(_sslConfiguration());
    // The bearer token goes only to the API's own origin.
    const QHash<QString, QString> headers = mediaHeadersFor(target);
    for (auto it = headers.cbegin(); it != headers.cend(); ++it)
        prepared.setRawHeader(it.key().toUtf8(), it.value().toUtf8());

    // Taken before the transfer and compared after it and again after the decryption, since the
    // account may change during either wait.
    const SessionTicket session = _sessionTicket();
    auto transferring = _transfer(m_apiClient->get(prepared), downloadFailureText(), true);
    Answer answer = co_await std::move(transferring);
    if (!_sessionLive(session))
        throw ApiFailure(downloadFailureText()); // nothing of the old account is opened or kept

    // The repeat builds its headers anew, so it goes out with the token that rotate() obtained,
    // and false keeps it from repeating once more.
    if (answer.status == 401 && retry && m_refreshToken) {
        auto rotating = rotate();
        co_await std::move(rotating);
        auto again = downloadAttachmentBytes(std::move(url), std::move(attachment), std::move(chatId), false);
        co_return co_await std::move(again);
    }
    if (answer.status < 200 || answer.status > 299)
        throw ApiFailure(downloadFailureText());
    // Without encryption data the bytes are returned just as they arrived.
    if (!attachment || !attachment->encryption)
        co_return answer.body;

    const AttachmentEncryption encryption = *attachment->encryption;
    auto decrypting = e2ee().decryptFile(chatId, encryption.keyVersion, encryption.fileId, encryption.nonce,
                                         encryption.mac, std::move(answer.body), requestFunction());
    std::optional<QByteArray> plain = co_await std::move(decrypting);
    if (!_sessionLive(session))
        throw ApiFailure(downloadFailureText());
    // A file that cannot be opened ends in an error; the ciphertext is never returned in place of
    // the content.
    if (!plain)
        throw ApiFailure(undecryptableFileText());
    // Stored before the bytes are moved into the result, and only after the session check, so
    // nothing is kept for an account that has signed out.
    m_attachmentBytes.put(url, *plain);
    co_return std::move(*plain);
}

// --- Operations on existing messages ---

QCoro::Task<> AppState::editMessage(ChatMessage message, QString text)
{
    const QString trimmed = text.trimmed();
    std::optional<Json> encryption;
    // An edit follows the original: an encrypted message is sealed again under its own client id,
    // and without a key the edit fails instead of sending the new text in the clear.
    if (message.encryption) {
        auto encrypting = e2ee().encryptText(message.chatId, message.senderId, message.clientId, trimmed,
                                             requestFunction());
        const std::optional<E2eePayload> payload = co_await std::move(encrypting);
        if (!payload)
            throw ApiFailure(missingChatKeyText());
        encryption = payload->toJson();
    }
    auto patching = request(method("PATCH"), messagePath(message.id), editBody(trimmed, encryption));
    co_await std::move(patching);
    // Runs only once the service has accepted the edit. The changes are built when the lambda is
    // created, so editedAt is this device's time at that moment.
    _replaceMessage(message.chatId, message.id,
                    [changes = editedChanges(trimmed)](const ChatMessage& m) { return m.copyWith(changes); });
}

QCoro::Task<> AppState::deleteMessage(ChatMessage message, bool forEveryone)
{
    auto deleting = request(method("DELETE"), deletePath(message.id, forEveryone));
    co_await std::move(deleting);
    // The chat list shows the chat's last message: when that is the one removed, the service
    // says which one comes before it.
    if (store::isLastMessageOf(m_chats, message.chatId, message.id))
        _requestChatsReload();
    const auto list = m_messages.find(message.chatId);
    if (list != m_messages.end()) {
        // erase_if returns how many it removed, so a message that is not loaded here causes no
        // signal.
        const auto removed = std::erase_if(*list, [&](const MessagePtr& m) { return m->id == message.id; });
        if (removed > 0)
            Q_EMIT messagesChanged(message.chatId);
    }
    auto saving = _saveMessengerCache();
    co_await std::move(saving);
    notifyListeners();
}

// Pinning and unpinning share one path and differ in the verb; the local pin time is this device's
// own.
QCoro::Task<> AppState::setMessagePinned(ChatMessage message, bool pinned)
{
    auto pinning = request(method(pinned ? "POST" : "DELETE"), messagePath(message.id, "/pin"));
    co_await std::move(pinning);
    _replaceMessage(message.chatId, message.id,
                    [changes = pinnedChanges(pinned)](const ChatMessage& m) { return m.copyWith(changes); });
}

// Two ways: an unencrypted message is copied by the service in a single request for all targets,
// an encrypted one is sent by this device chat by chat.
QCoro::Task<> AppState::forwardMessage(ChatMessage message, QStringList chatIds)
{
    if (chatIds.isEmpty())
        co_return;
    if (!message.encryption) {
        auto forwarding = request(method("POST"), messagePath(message.id, "/forward"), forwardBody(chatIds));
        co_await std::move(forwarding);
        auto reloading = loadChats();
        co_await std::move(reloading);
        co_return;
    }
    // The service cannot copy a ciphertext sealed for another chat: the text leaves again as a
    // new message, encrypted for each target as that chat allows. The first failure stops.
    // A message this device could not decrypt holds only the placeholder: sending that on
    // would put words in the user's mouth.
    if (message.text == kUndecryptableMessageText)
        throw ApiFailure(missingChatKeyText());
    const QString text = message.text.trimmed();
    // _sendMessage returns normally after a sign-out, so the loop has to check for itself;
    // otherwise the next target would be served under another session.
    const SessionTicket session = _sessionTicket();
    for (const QString& target : chatIds) {
        if (!_sessionLive(session))
            co_return;
        // Default options give each target a new client id and no reply link. An exception ends
        // the loop, and targets already served keep their message.
        auto sending = _sendMessage(target, text, textType(), SendOptions());
        co_await std::move(sending);
    }
}

// Whether to add or withdraw is read from the message passed in. The service's answer then
// replaces the reactions, and an answer that is not an array throws before the store is touched.
QCoro::Task<> AppState::toggleReaction(ChatMessage message, QString emoji)
{
    const bool wasMine = std::any_of(message.reactions.begin(), message.reactions.end(),
                                     [&](const MessageReaction& r) { return r.emoji == emoji && r.mine; });
    std::optional<Json> answer;
    if (wasMine) {
        auto removing = request(method("DELETE"), reactionPath(message.id, emoji));
        answer = co_await std::move(removing);
    } else {
        auto adding = request(method("POST"), messagePath(message.id, "/reactions"), singleField("emoji", emoji));
        answer = co_await std::move(adding);
    }
    std::vector<MessageReaction> reactions = reactionsFromAnswer(answer, emoji, wasMine);
    _replaceMessage(message.chatId, message.id,
                    [changes = reactionChanges(std::move(reactions))](const ChatMessage& m) {
                        return m.copyWith(changes);
                    });
}

// Only passes the data on; the store does not change, and the answer's content is not used.
QCoro::Task<> AppState::sendBotCallback(ChatMessage message, QString data)
{
    auto calling = request(method("POST"), messagePath(message.id, "/callback"), singleField("data", data));
    co_await std::move(calling);
}

} // namespace tavelin
