#pragma once

#include "models/chat_message.h"
#include "models/chat_model.h"
#include "models/fast_json_reader.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tavelin::store {

using MessagePtr = std::shared_ptr<const ChatMessage>;
using MessageList = std::vector<MessagePtr>;
using ChatPtr = std::shared_ptr<const ChatModel>;

QString unexpectedAnswerText();
// The text kept in lastError: an ApiFailure's message, or any other error's description.
QString errorText(const std::exception& error);

// The key two copies of one message share: its sender and the client id it was sent with.
QString mergeKey(const ChatMessage& message);

// Combines a fetched page with the chat's list. `snapshot` is the list as it was when the
// request left, `current` the list as it is now: whatever changed between the two is kept,
// whatever was removed meanwhile stays removed. A plain load keeps the newest page, unsent
// messages and those changes; an older load puts the page in front of what is loaded.
MessageList mergePage(const MessageList& snapshot, const MessageList& current, MessageList page, bool older);

// After the message at `position` was inserted or replaced: moves it to its place by
// createdAt (oldest first). A list that is already in order is left alone.
void restoreOrder(MessageList& list, size_t position);

// Whether `messageId` is what the chat list shows as the chat's last message: removing it
// leaves the list showing a message that is gone until the chats are fetched again.
bool isLastMessageOf(const std::vector<ChatPtr>& chats, const QString& chatId, const QString& messageId);

// What the offline cache holds.
struct CacheSnapshot {
    std::vector<ChatPtr> chats;
    std::vector<ChatPtr> archivedChats;
    std::vector<std::pair<QString, MessageList>> messages; // chat id → messages, oldest first
};

// The messages of one chat worth caching: the newest 100 and every older one not yet sent.
MessageList cachedPart(const MessageList& messages);

std::string serialiseCache(const CacheSnapshot& snapshot);

// What a cache text decoded into. A part that was reached is set (possibly partly filled
// when decoding stopped inside it); `failed` says decoding stopped early.
struct DecodedCache {
    std::optional<std::vector<ChatPtr>> chats;
    std::optional<std::vector<ChatPtr>> archivedChats;
    std::optional<QHash<QString, MessageList>> messages;
    bool failed = false;
};

// Messages that were still being sent when the previous run ended come back as failed.
DecodedCache decodeCache(const QByteArray& text);

// The same decoding in two steps, so that the chat lists can show before the messages, the
// bulk of the cache, are built. The steps may run on different threads, one after the other.
class CacheDecoding {
public:
    CacheDecoding();
    ~CacheDecoding();
    CacheDecoding(const CacheDecoding&) = delete;
    CacheDecoding& operator=(const CacheDecoding&) = delete;

    // Parses the text and decodes both chat lists; `messages` is left unset.
    DecodedCache chats(QByteArray text);
    // Then the messages of the text the first step parsed; only `messages` and `failed` are set.
    DecodedCache messages();

private:
    QByteArray m_text;
    std::optional<FastJsonReader> m_reader; // gone, with the text, once the messages are out
    simdjson::dom::object m_root;
    bool m_parsed = false;
};

} // namespace tavelin::store
