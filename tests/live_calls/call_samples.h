/*
 * Builds fixed call and chat models for tests, with no service behind them. A sample call has two
 * participants, the local user first and u-vera second, whose states follow from who started the
 * call and from its status. Its default chat id, chat-vera, is the id to give sampleChat when the
 * call's chat should be a known one.
 */
#pragma once

#include "models/call_model.h"
#include "models/chat_model.h"

#include <QString>

#include <memory>

namespace tavelin::testsupport {

// A direct call between `me` and "Вера Кузнецова" (or the other way round), made at `createdAt`.
inline CallModel sampleCall(const QString& id, const QString& initiatedBy, const QString& me, const QString& status,
                            const QString& kind, Instant createdAt, const QString& chatId = QStringLiteral("chat-vera"))
{
    const QString other = QStringLiteral("u-vera");
    const auto participant = [](const QString& userId, const QString& name, const QString& state) {
        CallParticipant p;
        p.userId = userId;
        p.displayName = name;
        p.username = QStringLiteral("user-") + userId;
        p.state = state;
        return p;
    };
    const bool mine = initiatedBy == me;
    const bool live = status == QLatin1String("ringing") || status == QLatin1String("active");
    const QString callerState = QStringLiteral("joined");
    // The callee's state follows the status: active gives joined, ringing gives invited, declined
    // gives declined, and the rest, such as missed or ended, gives left.
    const QString calleeState = status == QLatin1String("active") ? QStringLiteral("joined")
        : status == QLatin1String("ringing")                      ? QStringLiteral("invited")
        : status == QLatin1String("declined")                     ? QStringLiteral("declined")
                                                                   : QStringLiteral("left");
    CallModel call;
    call.id = id;
    call.chatId = chatId;
    call.initiatedBy = initiatedBy;
    call.kind = kind;
    call.status = status;
    call.createdAt = createdAt;
    // The order of the two is fixed and only their states swap: in a ringing call from u-vera, me
    // is invited and u-vera is joined.
    call.participants.push_back(participant(me, QStringLiteral("Я"), mine ? callerState : calleeState));
    call.participants.push_back(participant(other, QStringLiteral("Вера Кузнецова"), mine ? calleeState : callerState));
    // A call that is neither ringing nor active ends 30 seconds after createdAt; for a live one
    // endedAt is not touched.
    if (!live)
        call.endedAt = createdAt + std::chrono::seconds(30);
    return call;
}

inline std::shared_ptr<const ChatModel> sampleChat(const QString& id, const QString& title)
{
    ChatModel chat;
    chat.id = id;
    chat.type = QStringLiteral("direct");
    chat.title = title;
    return std::make_shared<const ChatModel>(std::move(chat));
}

} // namespace tavelin::testsupport
