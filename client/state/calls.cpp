// AppState's share of calls: the call operations on the service, the calls list with the
// incoming and the active call, the call events of the realtime channel, and the relay of
// call signals in both directions.
#include "state/app_state.h"

#include "e2ee/e2ee_service.h"
#include "models/json_decode_error.h"

#include <QMetaMethod>
#include <QUuid>
#include <QWebSocket>

#include <algorithm>

namespace tavelin {

namespace {

const QString kCallChannelLost = QStringLiteral("Соединение для звонка потеряно.");
constexpr std::size_t kMaxPendingCallSignals = 100;

QString callPath(const QString& callId, const char* action)
{
    return QStringLiteral("/calls/") + callId + QLatin1Char('/') + QLatin1String(action);
}

Json startCallBody(const QString& kind)
{
    Json body = Json::object();
    body["kind"] = kind.toStdString();
    return body;
}

// The user's own entry is the first one with their id; a call may list nobody for them.
const CallParticipant* ownParticipant(const CallModel& call, const QString& userId)
{
    const auto it = std::find_if(call.participants.begin(), call.participants.end(),
                                 [&userId](const CallParticipant& p) { return p.userId == userId; });
    return it == call.participants.end() ? nullptr : &*it;
}

QString jsonString(const Json& object, const char* key)
{
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

// The protected form that replaces a signal: its type and client id, then the payload's keys.
Json protectedSignal(const QString& clientId, const MessageEncryption& payload)
{
    Json result = Json::object();
    result["type"] = "encrypted";
    result["clientId"] = clientId.toStdString();
    const Json payloadJson = payload.toJson();
    for (const auto& [key, value] : payloadJson.items())
        result[key] = value;
    return result;
}

// A protected signal's payload in the encryption service's form.
E2eePayload sealedPayload(const MessageEncryption& payload)
{
    return E2eePayload{payload.keyVersion, payload.nonce, payload.ciphertext, payload.mac};
}

Json signalFrame(const QString& callId, const QString& targetUserId, Json signal)
{
    Json frame = Json::object();
    frame["type"] = "call.signal";
    frame["callId"] = callId.toStdString();
    frame["targetUserId"] = targetUserId.toStdString();
    frame["signal"] = std::move(signal);
    return frame;
}

bool sameCall(const CallPtr& held, const QString& callId)
{
    return held && held->id == callId;
}

} // namespace

CallModel AppState::_readCallAnswer(const std::optional<Json>& answer) const
{
    // An empty answer reads as null, which the record refuses with its decoding error.
    return CallModel::fromJson(answer.value_or(Json()));
}

void AppState::_notifyCalls()
{
    Q_EMIT callsChanged();
    notifyListeners();
}

void AppState::_upsertCall(CallModel call)
{
    _putCall(std::make_shared<const CallModel>(std::move(call)));
    _notifyCalls();
}

void AppState::_putCall(CallPtr call)
{
    const auto it = std::find_if(m_calls.begin(), m_calls.end(),
                                 [&call](const CallPtr& held) { return held->id == call->id; });
    if (it != m_calls.end())
        *it = call;
    else
        m_calls.insert(m_calls.begin(), call);
    std::stable_sort(m_calls.begin(), m_calls.end(),
                     [](const CallPtr& a, const CallPtr& b) { return a->createdAt > b->createdAt; });
}

QCoro::Task<CallModel> AppState::startCall(QString chatId, QString kind)
{
    const std::optional<Json> answer
        = co_await request(QStringLiteral("POST"), QStringLiteral("/chats/") + chatId + QStringLiteral("/calls"),
                           startCallBody(kind));
    auto call = std::make_shared<const CallModel>(_readCallAnswer(answer));
    m_activeCall = call;
    _putCall(call);
    _notifyCalls();
    co_return *call;
}

QCoro::Task<CallModel> AppState::answerCall(QString callId)
{
    const std::optional<Json> answer = co_await request(QStringLiteral("POST"), callPath(callId, "answer"));
    auto call = std::make_shared<const CallModel>(_readCallAnswer(answer));
    m_incomingCall.reset();
    m_activeCall = call;
    _putCall(call);
    _notifyCalls();
    co_return *call;
}

QCoro::Task<> AppState::declineCall(QString callId)
{
    const std::optional<Json> answer = co_await request(QStringLiteral("POST"), callPath(callId, "decline"));
    auto call = std::make_shared<const CallModel>(_readCallAnswer(answer));
    if (sameCall(m_incomingCall, callId))
        m_incomingCall.reset();
    if (sameCall(m_activeCall, callId))
        m_activeCall.reset();
    _putCall(call);
    _notifyCalls();
}

QCoro::Task<> AppState::endCall(QString callId)
{
    const std::optional<Json> answer = co_await request(QStringLiteral("POST"), callPath(callId, "end"));
    auto call = std::make_shared<const CallModel>(_readCallAnswer(answer));
    if (sameCall(m_incomingCall, callId))
        m_incomingCall.reset();
    if (sameCall(m_activeCall, callId))
        m_activeCall.reset();
    _putCall(call);
    _notifyCalls();
}

QCoro::Task<> AppState::loadCalls()
{
    const SessionTicket session = _sessionTicket();
    const std::optional<Json> answer = co_await request(QStringLiteral("GET"), QStringLiteral("/calls?limit=100"));
    if (!_sessionLive(session))
        co_return;
    if (!answer || !answer->is_array())
        throw JsonDecodeError("calls", "expected an array");
    // Read the whole list first: a broken element must leave the held calls as they were.
    std::vector<CallPtr> loaded;
    loaded.reserve(answer->size());
    for (const Json& element : *answer)
        loaded.push_back(std::make_shared<const CallModel>(CallModel::fromJson(element)));

    m_calls = std::move(loaded);
    m_incomingCall.reset();
    m_activeCall.reset();
    const QString me = currentUserId();
    for (const CallPtr& call : m_calls) {
        if (call->finished())
            continue;
        const CallParticipant* own = ownParticipant(*call, me);
        if (!own)
            continue;
        if (own->state == QLatin1String("joined")) {
            if (!m_activeCall)
                m_activeCall = call;
        } else if (own->state == QLatin1String("invited") && !m_incomingCall) {
            m_incomingCall = call;
        }
    }
    _notifyCalls();
}

QCoro::Task<std::vector<Json>> AppState::loadIceServers()
{
    const std::optional<Json> answer = co_await request(QStringLiteral("GET"), QStringLiteral("/calls/ice"));
    std::vector<Json> servers;
    if (!answer || !answer->is_object())
        throw JsonDecodeError("ice", "expected an object");
    const auto it = answer->find("iceServers");
    if (it == answer->end() || it->is_null())
        co_return servers;
    if (!it->is_array())
        throw JsonDecodeError("ice.iceServers", "expected an array");
    for (const Json& server : *it) {
        if (server.is_object())
            servers.push_back(server);
    }
    co_return servers;
}

void AppState::_applyCallEvent(CallModel received)
{
    auto call = std::make_shared<const CallModel>(std::move(received));
    _putCall(call);

    const QString me = currentUserId();
    const CallParticipant* own = ownParticipant(*call, me);
    const bool gone = own && (own->state == QLatin1String("declined") || own->state == QLatin1String("left"));
    if (!call->finished() && !gone) {
        if (own && own->state == QLatin1String("joined")) {
            m_activeCall = call;
            if (sameCall(m_incomingCall, call->id))
                m_incomingCall.reset();
        } else if (call->initiatedBy != me) {
            m_incomingCall = call;
        }
    } else {
        if (sameCall(m_incomingCall, call->id))
            m_incomingCall.reset();
        if (sameCall(m_activeCall, call->id))
            m_activeCall.reset();
    }
    _notifyCalls();
}

CallPtr AppState::_findCall(const QString& callId, bool includeIncoming) const
{
    if (sameCall(m_activeCall, callId))
        return m_activeCall;
    if (includeIncoming && sameCall(m_incomingCall, callId))
        return m_incomingCall;
    const auto it = std::find_if(m_calls.begin(), m_calls.end(),
                                 [&callId](const CallPtr& held) { return held->id == callId; });
    return it == m_calls.end() ? nullptr : *it;
}

std::vector<Json> AppState::takePendingCallSignals(const QString& callId)
{
    const std::string wanted = callId.toStdString();
    std::vector<Json> taken;
    std::vector<Json> kept;
    for (Json& event : m_pendingCallSignals) {
        const auto id = event.find("callId");
        if (id != event.end() && id->is_string() && id->get_ref<const std::string&>() == wanted)
            taken.push_back(std::move(event));
        else
            kept.push_back(std::move(event));
    }
    m_pendingCallSignals = std::move(kept);
    return taken;
}

void AppState::sendCallSignal(const QString& callId, const QString& targetUserId, const Json& signal)
{
    if (!m_realtimeReady)
        throw ApiFailure(kCallChannelLost);
    // Without the call's record its chat, and so whether the signal must be sealed, is unknown:
    // nothing may leave in the clear on a guess.
    if (!_findCall(callId, false))
        throw ApiFailure(kCallChannelLost);
    m_outgoingSignalQueue.enqueue([this, callId, targetUserId, signal]() {
        return _sendProtectedCallSignal(callId, targetUserId, signal);
    });
}

void AppState::_noteProtectedCallChat(const QString& chatId)
{
    if (m_callProtection.generation != m_sessionGeneration)
        m_callProtection = CallProtection{m_sessionGeneration, {}, {}};
    m_callProtection.protectedChats.insert(chatId);
}

QCoro::Task<bool> AppState::_callChatProtected(CallPtr call)
{
    if (m_callProtection.generation != m_sessionGeneration)
        m_callProtection = CallProtection{m_sessionGeneration, {}, {}};
    // Once seen protected, a chat stays protected for the session: a later answer of the
    // service cannot talk a call down into the clear.
    if (m_callProtection.protectedChats.contains(call->chatId))
        co_return true;
    if (const MessageList* loaded = messagesOf(call->chatId)) {
        const bool sealed = std::any_of(loaded->begin(), loaded->end(),
                                        [](const MessagePtr& message) { return message->encryption.has_value(); });
        if (sealed) {
            _noteProtectedCallChat(call->chatId);
            co_return true;
        }
    }
    if (m_callProtection.plainCalls.contains(call->id))
        co_return false;

    const SessionTicket session = _sessionTicket();
    const std::optional<Json> answer = co_await request(
        QStringLiteral("GET"), QStringLiteral("/e2ee/chats/") + call->chatId + QStringLiteral("/devices"));
    if (!_sessionLive(session))
        co_return true; // nothing of an ended session leaves or arrives in the clear
    if (!answer || !answer->is_object())
        throw JsonDecodeError("devices", "expected an object");
    const auto eligible = answer->find("eligible");
    if (eligible != answer->end() && eligible->is_boolean() && eligible->get<bool>()) {
        _noteProtectedCallChat(call->chatId);
        co_return true;
    }
    // A chat outside encryption is settled for this call only, so a chat that starts to take
    // part later is asked again at its next call.
    m_callProtection.plainCalls.insert(call->id);
    co_return false;
}

QCoro::Task<> AppState::_sendProtectedCallSignal(QString callId, QString targetUserId, Json signal)
{
    try {
        const CallPtr call = _findCall(callId, false);
        if (!call)
            throw ApiFailure(kCallChannelLost); // forgotten since it was queued
        const QString clientId = QUuid::createUuid().toString(QUuid::WithoutBraces);
        const QString plain = QString::fromStdString(signal.dump());
        std::optional<MessageEncryption> payload;
        if (m_crypto.encryptText) {
            auto encrypting = m_crypto.encryptText(call->chatId, currentUserId(), clientId, plain);
            payload = co_await std::move(encrypting);
        } else {
            auto encrypting = e2ee().encryptText(call->chatId, currentUserId(), clientId, plain, requestFunction());
            const std::optional<E2eePayload> sealed = co_await std::move(encrypting);
            if (sealed)
                payload = MessageEncryption::fromJson(sealed->toJson());
        }
        Json outgoing;
        if (payload) {
            _noteProtectedCallChat(call->chatId);
            outgoing = protectedSignal(clientId, *payload);
        } else {
            // No key: the signal goes plain only in a chat that takes no part in encryption;
            // in one that does, the call fails as it would on a lost channel.
            auto asking = _callChatProtected(call);
            if (co_await std::move(asking))
                throw ApiFailure(kCallChannelLost);
            outgoing = signal;
        }
        // The channel may have gone while the key was looked up; the signal is then lost, as
        // the call itself is.
        if (m_realtimeChannel && m_realtimeChannel->isValid())
            m_realtimeChannel->sendTextMessage(
                QString::fromStdString(signalFrame(callId, targetUserId, std::move(outgoing)).dump()));
    } catch (const ApiFailure& failure) {
        m_lastError = failure.message();
        notifyListeners();
    } catch (const std::exception& error) {
        m_lastError = QString::fromUtf8(error.what());
        notifyListeners();
    }
}

QCoro::Task<> AppState::_receiveProtectedCallSignal(Json event)
{
    const auto signalField = event.find("signal");
    if (signalField == event.end() || !signalField->is_object())
        co_return;
    Json signal = *signalField;
    const auto type = signal.find("type");
    if (type != signal.end() && type->is_string() && type->get_ref<const std::string&>() == "encrypted") {
        const CallPtr call = _findCall(jsonString(event, "callId"), true);
        if (!call)
            co_return;
        // A malformed payload or client id raises here; the reception queue drops the signal.
        const MessageEncryption payload = MessageEncryption::fromJson(signal);
        const auto clientId = signal.find("clientId");
        if (clientId == signal.end() || !clientId->is_string())
            throw JsonDecodeError("signal.clientId", "expected a string");
        const QString senderId = jsonString(event, "fromUserId");
        const QString signalClientId = QString::fromStdString(clientId->get<std::string>());
        std::optional<QString> plain;
        if (m_crypto.decryptText) {
            auto decrypting = m_crypto.decryptText(call->chatId, senderId, signalClientId, payload);
            plain = co_await std::move(decrypting);
        } else {
            auto decrypting = e2ee().decryptText(call->chatId, senderId, signalClientId, sealedPayload(payload),
                                                 requestFunction());
            plain = co_await std::move(decrypting);
        }
        if (!plain)
            co_return;
        Json decoded = Json::parse(plain->toStdString(), nullptr, false);
        if (decoded.is_discarded() || !decoded.is_object())
            co_return;
        _noteProtectedCallChat(call->chatId);
        signal = std::move(decoded);
    } else {
        // A plain signal is taken only for a known call whose chat takes no part in
        // encryption; anything else could be a session description the service made up.
        const CallPtr call = _findCall(jsonString(event, "callId"), true);
        if (!call)
            co_return;
        auto asking = _callChatProtected(call);
        if (co_await std::move(asking))
            co_return;
    }
    event["signal"] = std::move(signal);
    _deliverCallSignal(std::move(event));
}

void AppState::_deliverCallSignal(Json event)
{
    static const QMetaMethod stream = QMetaMethod::fromSignal(&AppState::callSignals);
    if (isSignalConnected(stream)) {
        Q_EMIT callSignals(event);
        return;
    }
    m_pendingCallSignals.push_back(std::move(event));
    if (m_pendingCallSignals.size() > kMaxPendingCallSignals)
        m_pendingCallSignals.erase(m_pendingCallSignals.begin());
}

} // namespace tavelin
