#include "cache_generator.h"

#include "models/fast_json_reader.h"
#include "models/json_writers.h"

#include <QUuid>

#include <random>

namespace tavelin::bench {

namespace {

class Generator {
public:
    explicit Generator(unsigned seed) : m_random(seed) {}

    int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(m_random); }
    bool chance(int percent) { return below(100) < percent; }

    QString id() { return QUuid::fromRfc4122(bytes(16)).toString(QUuid::WithoutBraces); }

    QString base64(int byteCount) { return QString::fromLatin1(bytes(byteCount).toBase64()); }

    QString sentence()
    {
        static const char* const words[] = {"привет", "как", "дела", "завтра", "встреча", "в", "офисе", "отправил",
                                             "файл", "посмотри", "пожалуйста", "спасибо", "ок", "созвонимся",
                                             "вечером", "hello", "deploy", "готово", "👍", "🔥"};
        QString text;
        const int count = 3 + below(14);
        for (int i = 0; i < count; ++i) {
            if (i)
                text += ' ';
            text += QString::fromUtf8(words[below(20)]);
        }
        return text;
    }

    PublicUser user(const QString& userId, int index)
    {
        return {.id = userId,
                .username = QStringLiteral("user_%1").arg(index),
                .displayName = QStringLiteral("Пользователь %1").arg(index),
                .avatarUrl = QStringLiteral("/uploads/avatars/%1.jpg").arg(userId),
                .bio = sentence(),
                .online = chance(30),
                .isContact = chance(50),
                .blocked = false,
                .isBot = false,
                .role = std::nullopt,
                .lastSeenAt = time()};
    }

    Instant time()
    {
        m_clock += std::chrono::microseconds(1000 * (1 + below(600000)) + (chance(50) ? below(1000) : 0));
        return m_clock;
    }

private:
    QByteArray bytes(int count)
    {
        QByteArray out(count, '\0');
        for (char& c : out)
            c = static_cast<char>(below(256));
        return out;
    }

    std::mt19937 m_random;
    Instant m_clock = *parseInstant("2024-01-01T00:00:00Z");
};

} // namespace

CacheContent generateCache(int chatCount, int messagesPerChat)
{
    Generator g(20240305);
    const QString me = g.id();
    const PublicUser self = g.user(me, 0);

    CacheContent content;
    for (int c = 0; c < chatCount; ++c) {
        const bool group = c % 5 == 0;
        std::vector<PublicUser> members{self, g.user(g.id(), c * 10 + 1)};
        if (group) {
            for (int i = 2; i < 6; ++i)
                members.push_back(g.user(g.id(), c * 10 + i));
        }
        const QString chatId = g.id();
        const bool encrypted = !group || c % 2 == 0;

        std::vector<ChatMessage> messages;
        messages.reserve(static_cast<std::size_t>(messagesPerChat));
        for (int m = 0; m < messagesPerChat; ++m) {
            const PublicUser& sender = members[static_cast<std::size_t>(g.below(static_cast<int>(members.size())))];
            const QString text = g.sentence();
            ChatMessage message{.id = g.id(), .clientId = g.id(), .chatId = chatId, .senderId = sender.id,
                                .text = text, .createdAt = g.time(), .sender = sender};
            if (encrypted)
                message.encryption = MessageEncryption{.keyVersion = 1 + g.below(3), .nonce = g.base64(12),
                                                       .ciphertext = g.base64(text.toUtf8().size()), .mac = g.base64(16)};
            if (g.chance(15)) {
                message.type = g.chance(50) ? "image" : "file";
                message.attachment = MessageAttachment{.url = "/uploads/" + g.id(), .name = "IMG_" + QString::number(m) + ".jpg",
                                                       .mimeType = "image/jpeg", .size = 20000 + g.below(5000000),
                                                       .width = 1280, .height = 960};
                if (encrypted)
                    message.attachment->encryption =
                        AttachmentEncryption{.keyVersion = 1, .fileId = g.id(), .nonce = g.base64(12), .mac = g.base64(16),
                                             .metadataNonce = g.base64(12), .metadataCiphertext = g.base64(120),
                                             .metadataMac = g.base64(16)};
            }
            if (g.chance(10))
                message.replyToId = messages.empty() ? g.id() : messages.back().id;
            if (g.chance(5))
                message.editedAt = g.time();
            if (g.chance(20))
                message.reactions = {{.emoji = "👍", .count = 1 + g.below(4), .mine = g.chance(50)},
                                     {.emoji = "❤️", .count = 1, .mine = false}};
            for (const PublicUser& member : members) {
                if (member.id != sender.id)
                    message.readBy.push_back(member.id);
            }
            if (g.chance(3))
                message.inlineKeyboard = {{{.text = "Да", .callbackData = "yes:" + g.id()}, {.text = "Нет", .callbackData = "no"}},
                                          {{.text = "Открыть сайт", .url = "https://example.test/" + g.id()}}};
            messages.push_back(std::move(message));
        }

        const ChatMessage& last = messages.back();
        ChatModel chat{.id = chatId,
                       .type = group ? "group" : "direct",
                       .title = group ? "Группа " + QString::number(c) : members[1].displayName,
                       .avatarUrl = members[1].avatarUrl,
                       .description = group ? g.sentence() : QString(),
                       .role = group && c % 10 == 0 ? "owner" : "member",
                       .peer = group ? std::nullopt : std::optional<PublicUser>(members[1]),
                       .memberCount = static_cast<std::int64_t>(members.size()),
                       .unreadCount = g.below(20),
                       .lastMessage = LastMessage{.id = last.id, .senderId = last.senderId, .type = last.type,
                                                  .text = last.text, .createdAt = last.createdAt},
                       .createdAt = *parseInstant("2023-06-01T12:00:00Z"),
                       .updatedAt = last.createdAt,
                       .pinnedAt = c < 3 ? std::optional<Instant>(g.time()) : std::nullopt};
        content.chats.push_back(std::move(chat));
        content.messages.emplace_back(chatId, std::move(messages));
    }
    return content;
}

Json cacheToJson(const CacheContent& content)
{
    Json chats = Json::array();
    for (const ChatModel& chat : content.chats)
        chats.push_back(chat.toJson());
    Json archived = Json::array();
    for (const ChatModel& chat : content.archivedChats)
        archived.push_back(chat.toJson());
    Json messages = Json::object();
    for (const auto& [chatId, list] : content.messages) {
        Json items = Json::array();
        items.get_ref<Json::array_t&>().reserve(list.size());
        for (const ChatMessage& message : list)
            items.push_back(message.toJson());
        messages[chatId.toStdString()] = std::move(items);
    }
    Json cache = Json::object();
    cache["chats"] = std::move(chats);
    cache["archivedChats"] = std::move(archived);
    cache["messages"] = std::move(messages);
    return cache;
}

std::string cacheToText(const CacheContent& content)
{
    std::string out;
    out.reserve(16 << 20);
    out += "{\"chats\":[";
    for (std::size_t i = 0; i < content.chats.size(); ++i) {
        if (i)
            out += ',';
        content.chats[i].appendJson(out);
    }
    out += "],\"archivedChats\":[";
    for (std::size_t i = 0; i < content.archivedChats.size(); ++i) {
        if (i)
            out += ',';
        content.archivedChats[i].appendJson(out);
    }
    out += "],\"messages\":{";
    for (std::size_t c = 0; c < content.messages.size(); ++c) {
        const auto& [chatId, list] = content.messages[c];
        if (c)
            out += ',';
        appendJsonString(out, chatId);
        out += ":[";
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (i)
                out += ',';
            list[i].appendJson(out);
        }
        out += ']';
    }
    out += "}}";
    return out;
}

CacheContent readCacheFast(FastJsonReader& reader, const std::string& text)
{
    // Every simdjson result is put into a local before it is iterated: value() on a
    // temporary result hands out a reference into that temporary.
    CacheContent content;
    const simdjson::dom::object root = reader.parse(text).get_object().value();
    const simdjson::dom::array chats = root["chats"].get_array().value();
    for (const simdjson::dom::element chat : chats)
        content.chats.push_back(FastJsonReader::readChatModel(chat));
    const simdjson::dom::array archived = root["archivedChats"].get_array().value();
    for (const simdjson::dom::element chat : archived)
        content.archivedChats.push_back(FastJsonReader::readChatModel(chat));
    const simdjson::dom::object messages = root["messages"].get_object().value();
    for (const simdjson::dom::key_value_pair entry : messages) {
        const simdjson::dom::array items = entry.value.get_array().value();
        std::vector<ChatMessage> list;
        list.reserve(items.size());
        for (const simdjson::dom::element message : items)
            list.push_back(FastJsonReader::readChatMessage(message));
        content.messages.emplace_back(QString::fromUtf8(entry.key.data(), static_cast<qsizetype>(entry.key.size())),
                                      std::move(list));
    }
    return content;
}

CacheContent readCacheDom(const std::string& text)
{
    CacheContent content;
    const Json root = Json::parse(text);
    for (const Json& chat : root.at("chats"))
        content.chats.push_back(ChatModel::fromJson(chat));
    for (const Json& chat : root.at("archivedChats"))
        content.archivedChats.push_back(ChatModel::fromJson(chat));
    for (const auto& [chatId, list] : root.at("messages").items()) {
        std::vector<ChatMessage> messages;
        for (const Json& message : list)
            messages.push_back(ChatMessage::fromJson(message));
        content.messages.emplace_back(QString::fromStdString(chatId), std::move(messages));
    }
    return content;
}

} // namespace tavelin::bench
