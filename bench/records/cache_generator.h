#pragma once

#include "models/chat_message.h"
#include "models/chat_model.h"

#include <QString>

#include <string>
#include <utility>
#include <vector>

namespace tavelin {
class FastJsonReader;
}

namespace tavelin::bench {

// An offline cache as the client would hold it after a long session: chats with peers and
// last messages, and for each chat a page of messages filled the way the service sends
// them (sender objects, reactions, read marks, encryption; attachments on some, a bot
// keyboard on a few). Deterministic, so runs compare.
struct CacheContent {
    std::vector<ChatModel> chats;
    std::vector<ChatModel> archivedChats;
    std::vector<std::pair<QString, std::vector<ChatMessage>>> messages; // chat id -> oldest first
};

CacheContent generateCache(int chatCount, int messagesPerChat);

// The cache text: {"chats":[...],"archivedChats":[...],"messages":{chatId:[...]}}.
Json cacheToJson(const CacheContent& content);

// The same text written directly by the records' text writer.
std::string cacheToText(const CacheContent& content);

// Reads the cache text back with the simdjson reader.
CacheContent readCacheFast(FastJsonReader& reader, const std::string& text);

// Reads it with nlohmann's DOM and fromJson.
CacheContent readCacheDom(const std::string& text);

} // namespace tavelin::bench
