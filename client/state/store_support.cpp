#include "state/store_support.h"

#include "models/fast_json_reader.h"
#include "state/api_failure.h"

#include <QSet>
#include <algorithm>

namespace tavelin::store {

namespace {

constexpr size_t kCachedNewest = 100;

bool earlier(const MessagePtr& a, const MessagePtr& b) {
    return a->createdAt < b->createdAt;
}

Json chatArray(const std::vector<ChatPtr>& chats) {
    Json array = Json::array();
    array.get_ref<Json::array_t&>().reserve(chats.size());
    for (const ChatPtr& chat : chats)
        array.push_back(chat->toJson());
    return array;
}

// Absent or null is an empty list; anything else must be an array of chats. Fills `out` as
// far as it gets, so a bad element leaves the ones before it.
void decodeChats(simdjson::dom::object root, const char* key, std::optional<std::vector<ChatPtr>>& out) {
    out.emplace();
    simdjson::dom::element value;
    if (root.at_key(key).get(value) != simdjson::SUCCESS || value.is_null())
        return;
    simdjson::dom::array list;
    if (value.get_array().get(list) != simdjson::SUCCESS)
        throw std::runtime_error(std::string("cache: ") + key + " is not a list");
    for (simdjson::dom::element element : list)
        out->push_back(std::make_shared<const ChatModel>(FastJsonReader::readChatModel(element)));
}

void decodeMessages(simdjson::dom::object root, std::optional<QHash<QString, MessageList>>& out) {
    out.emplace();
    simdjson::dom::element value;
    if (root.at_key("messages").get(value) != simdjson::SUCCESS || value.is_null())
        return;
    simdjson::dom::object chats;
    if (value.get_object().get(chats) != simdjson::SUCCESS)
        throw std::runtime_error("cache: messages is not an object");
    for (simdjson::dom::key_value_pair chat : chats) {
        simdjson::dom::array list;
        if (chat.value.get_array().get(list) != simdjson::SUCCESS)
            throw std::runtime_error("cache: a chat's messages are not a list");
        MessageList& messages =
            (*out)[QString::fromUtf8(chat.key.data(), static_cast<qsizetype>(chat.key.size()))];
        messages.reserve(list.size());
        for (simdjson::dom::element element : list) {
            ChatMessage message = FastJsonReader::readChatMessage(element);
            if (message.delivery == DeliveryState::sending)
                message.delivery = DeliveryState::failed;
            messages.push_back(std::make_shared<const ChatMessage>(std::move(message)));
        }
    }
}

} // namespace

QString unexpectedAnswerText() {
    return QStringLiteral("Сервер вернул неожиданный ответ.");
}

QString errorText(const std::exception& error) {
    if (const auto* failure = dynamic_cast<const ApiFailure*>(&error))
        return failure->message();
    return QString::fromUtf8(error.what());
}

QString mergeKey(const ChatMessage& message) {
    return message.senderId + QLatin1Char(':') + message.clientId;
}

MessageList mergePage(const MessageList& snapshot, const MessageList& current, MessageList page, bool older) {
    QHash<QString, MessagePtr> before;
    before.reserve(static_cast<qsizetype>(snapshot.size()));
    for (const MessagePtr& message : snapshot)
        before.insert(mergeKey(*message), message); // a later equal key wins

    QSet<QString> present;
    present.reserve(static_cast<qsizetype>(current.size()));
    for (const MessagePtr& message : current)
        present.insert(mergeKey(*message));

    // Arrived or replaced while the request ran: not the very same record as before.
    MessageList changed;
    for (const MessagePtr& message : current) {
        const auto it = before.constFind(mergeKey(*message));
        if (it == before.constEnd() || it->get() != message.get())
            changed.push_back(message);
    }

    // Removed locally while the request ran: the page must not bring it back.
    std::erase_if(page, [&](const MessagePtr& message) {
        const QString key = mergeKey(*message);
        return before.contains(key) && !present.contains(key);
    });

    MessageList combined;
    if (older) {
        combined = std::move(page);
        combined.insert(combined.end(), current.begin(), current.end());
    } else {
        for (const MessagePtr& message : current) {
            if (message->delivery != DeliveryState::sent)
                combined.push_back(message);
        }
        combined.insert(combined.end(), page.begin(), page.end());
        combined.insert(combined.end(), changed.begin(), changed.end());
    }

    // One entry per key: the position of its first occurrence, the record of its last.
    MessageList merged;
    merged.reserve(combined.size());
    QHash<QString, size_t> positions;
    positions.reserve(static_cast<qsizetype>(combined.size()));
    for (MessagePtr& message : combined) {
        const QString key = mergeKey(*message);
        const auto it = positions.constFind(key);
        if (it != positions.constEnd()) {
            merged[*it] = std::move(message);
        } else {
            positions.insert(key, merged.size());
            merged.push_back(std::move(message));
        }
    }
    std::stable_sort(merged.begin(), merged.end(), earlier);
    return merged;
}

void restoreOrder(MessageList& list, size_t position) {
    // Most changes keep the order (a new message is usually the newest): check the
    // neighbours before paying for a sort.
    const bool fitsBefore = position == 0 || !earlier(list[position], list[position - 1]);
    const bool fitsAfter = position + 1 >= list.size() || !earlier(list[position + 1], list[position]);
    if (fitsBefore && fitsAfter)
        return;
    std::stable_sort(list.begin(), list.end(), earlier);
}

bool isLastMessageOf(const std::vector<ChatPtr>& chats, const QString& chatId, const QString& messageId) {
    return std::any_of(chats.begin(), chats.end(), [&](const ChatPtr& chat) {
        return chat && chat->id == chatId && chat->lastMessage && chat->lastMessage->id == messageId;
    });
}

MessageList cachedPart(const MessageList& messages) {
    if (messages.size() <= kCachedNewest)
        return messages;
    const size_t newestFrom = messages.size() - kCachedNewest;
    MessageList kept;
    kept.reserve(kCachedNewest + 8);
    for (size_t i = 0; i < newestFrom; ++i) {
        if (messages[i]->delivery != DeliveryState::sent)
            kept.push_back(messages[i]);
    }
    kept.insert(kept.end(), messages.begin() + static_cast<std::ptrdiff_t>(newestFrom), messages.end());
    return kept;
}

std::string serialiseCache(const CacheSnapshot& snapshot) {
    Json root = Json::object();
    root["chats"] = chatArray(snapshot.chats);
    root["archivedChats"] = chatArray(snapshot.archivedChats);
    Json messages = Json::object();
    for (const auto& [chatId, list] : snapshot.messages) {
        Json array = Json::array();
        array.get_ref<Json::array_t&>().reserve(list.size());
        for (const MessagePtr& message : list)
            array.push_back(message->toJson());
        messages[chatId.toStdString()] = std::move(array);
    }
    root["messages"] = std::move(messages);
    return dumpJson(root);
}

CacheDecoding::CacheDecoding() = default;
CacheDecoding::~CacheDecoding() = default;

DecodedCache CacheDecoding::chats(QByteArray text) {
    DecodedCache result;
    try {
        // The cache is the largest document the client reads, at every start: simdjson reads it
        // straight into records, through the same decoding rules as fromJson.
        m_text = std::move(text);
        m_reader.emplace();
        if (m_reader->parse(m_text).get_object().get(m_root) != simdjson::SUCCESS)
            throw std::runtime_error("cache: not an object");
        decodeChats(m_root, "chats", result.chats);
        decodeChats(m_root, "archivedChats", result.archivedChats);
        m_parsed = true;
    } catch (const std::exception&) {
        result.failed = true;
    }
    return result;
}

DecodedCache CacheDecoding::messages() {
    DecodedCache result;
    if (!m_parsed) {
        result.failed = true;
        return result;
    }
    try {
        decodeMessages(m_root, result.messages);
    } catch (const std::exception&) {
        result.failed = true;
    }
    // The parse buffers and the text are freed here, on the worker, not by whichever thread
    // lets go of this object last.
    m_parsed = false;
    m_reader.reset();
    m_text = QByteArray();
    return result;
}

DecodedCache decodeCache(const QByteArray& text) {
    CacheDecoding decoding;
    DecodedCache result = decoding.chats(text);
    if (result.failed)
        return result;
    DecodedCache rest = decoding.messages();
    result.messages = std::move(rest.messages);
    result.failed = rest.failed;
    return result;
}

} // namespace tavelin::store
