#pragma once

// Messages of every kind a bubble draws, for the bubble's tests, screenshots and benchmark.
// The signed-in user is "me"; the other side "peer" (a person) and "bot".

#include "models/chat_message.h"

#include <QString>

#include <chrono>

namespace tavelin::bubblesamples {

inline const QString kMe = QStringLiteral("me");
inline const QString kPeer = QStringLiteral("peer");
inline const QString kBot = QStringLiteral("bot");

inline PublicUser person(const QString& id, const QString& name, bool bot = false)
{
    PublicUser user = PublicUser::placeholder(id);
    user.displayName = name;
    user.isBot = bot;
    return user;
}

// A message of `chatId` from `sender`, `minutes` after a fixed moment of today.
inline ChatMessage sample(const QString& chatId, const QString& id, const QString& sender, const QString& text,
                          int minutes = 0)
{
    ChatMessage m;
    m.id = id;
    m.clientId = QStringLiteral("client-") + id;
    m.chatId = chatId;
    m.senderId = sender;
    m.text = text;
    const QDateTime morning(QDate::currentDate(), QTime(9, 5));
    m.createdAt = instantFromDateTime(morning.addSecs(minutes * 60));
    m.sender = sender == kMe     ? person(kMe, QStringLiteral("Я"))
        : sender == kBot         ? person(kBot, QStringLiteral("Демо-бот Tavelin"), true)
                                 : person(sender, QStringLiteral("Борис Петров"));
    return m;
}

inline MessageAttachment file(const QString& url, const QString& name, const QString& mime, std::int64_t size)
{
    MessageAttachment a;
    a.url = url;
    a.name = name;
    a.mimeType = mime;
    a.size = size;
    return a;
}

inline InlineKeyboard botKeyboard()
{
    InlineBotButton hello{QStringLiteral("👋 Поздороваться"), QStringLiteral("hello"), std::nullopt};
    InlineBotButton alert{QStringLiteral("⚠️ Предупреждение"), QStringLiteral("alert"), std::nullopt};
    InlineBotButton site{QStringLiteral("🌐 Открыть сайт"), std::nullopt, QStringLiteral("https://example.com/tavelin")};
    return {{hello, alert}, {site}};
}

inline std::vector<MessageReaction> someReactions()
{
    return {{QStringLiteral("👍"), 2, true}, {QStringLiteral("🔥"), 1, false}, {QStringLiteral("😂"), 3, false}};
}

} // namespace tavelin::bubblesamples
