// Finding users and messages, contacts, direct chats and groups, blocks and reports, and the
// user's own profile. Each operation is one request; its local effect runs only once the
// service has accepted it, so a failure leaves the store as it was.
#include "state/app_state.h"

#include "e2ee/message_decryption.h"
#include "models/json_decode_error.h"

#include <QUrl>

#include <algorithm>
#include <unordered_map>

namespace tavelin {

namespace {

constexpr qsizetype kMinimumSearchLength = 2;

// Counted in characters as people see them, so that one emoji is not taken for two.
bool tooShortToSearch(const QString& trimmed)
{
    return trimmed.toUcs4().size() < kMinimumSearchLength;
}

QString encodedQuery(const QString& text)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

const Json& requireArray(const std::optional<Json>& answer, const char* what)
{
    if (!answer || !answer->is_array())
        throw JsonDecodeError(what, "expected an array");
    return *answer;
}

std::vector<PublicUser> readUsers(const std::optional<Json>& answer, const char* what)
{
    std::vector<PublicUser> users;
    for (const Json& element : requireArray(answer, what))
        users.push_back(PublicUser::fromJson(element));
    return users;
}

Json userIdBody(const QString& userId)
{
    Json body = Json::object();
    body["userId"] = userId.toStdString();
    return body;
}

Json roleBody(const QString& role)
{
    Json body = Json::object();
    body["role"] = role.toStdString();
    return body;
}

Json reportBody(const QString& reason)
{
    Json body = Json::object();
    body["reason"] = reason.toStdString();
    body["details"] = "";
    return body;
}

Json groupBody(const QString& title, const QString& description, const QStringList& memberIds,
               const std::optional<QString>& avatarUrl)
{
    Json body = Json::object();
    body["title"] = title.trimmed().toStdString();
    body["description"] = description.trimmed().toStdString();
    Json members = Json::array();
    for (const QString& id : memberIds)
        members.push_back(id.toStdString());
    body["memberIds"] = std::move(members);
    if (avatarUrl)
        body["avatarUrl"] = avatarUrl->toStdString();
    return body;
}

Json groupUpdateBody(const QString& title, const QString& description, const std::optional<QString>& avatarUrl)
{
    Json body = Json::object();
    body["title"] = title.toStdString();
    body["description"] = description.toStdString();
    if (avatarUrl)
        body["avatarUrl"] = avatarUrl->toStdString();
    return body;
}

Json profileBody(const QString& displayName, const QString& username, const QString& bio,
                 const std::optional<QString>& avatarUrl, bool includeAvatar)
{
    // People type their name with the at sign they see everywhere; the service wants it bare.
    QString bareName = username.trimmed();
    const qsizetype at = bareName.indexOf(QLatin1Char('@'));
    if (at >= 0)
        bareName.remove(at, 1);

    Json body = Json::object();
    body["displayName"] = displayName.trimmed().toStdString();
    body["username"] = bareName.toStdString();
    body["bio"] = bio.trimmed().toStdString();
    if (includeAvatar)
        body["avatarUrl"] = avatarUrl ? Json(avatarUrl->toStdString()) : Json();
    return body;
}

// Keeps each id at the position of its first occurrence with the record of its last.
std::vector<ChatMessage> withoutDuplicateIds(std::vector<ChatMessage> messages)
{
    std::unordered_map<std::u16string, std::size_t> firstSeen;
    std::vector<ChatMessage> result;
    result.reserve(messages.size());
    for (ChatMessage& message : messages) {
        const std::u16string key = message.id.toStdU16String();
        const auto [it, inserted] = firstSeen.emplace(key, result.size());
        if (inserted)
            result.push_back(std::move(message));
        else
            result[it->second] = std::move(message);
    }
    return result;
}

} // namespace

QCoro::Task<std::vector<PublicUser>> AppState::searchUsers(QString query)
{
    const QString trimmed = query.trimmed();
    if (tooShortToSearch(trimmed))
        co_return std::vector<PublicUser>();
    const std::optional<Json> answer = co_await request(
        QStringLiteral("GET"), QStringLiteral("/users/search?q=") + encodedQuery(trimmed) + QStringLiteral("&limit=30"));
    co_return readUsers(answer, "users");
}

QCoro::Task<std::vector<ChatMessage>> AppState::searchMessages(QString chatId, QString query)
{
    const QString trimmed = query.trimmed();
    if (tooShortToSearch(trimmed))
        co_return std::vector<ChatMessage>();

    // The service cannot read encrypted texts, so those are searched here, in their decrypted form.
    const QString needle = trimmed.toLower();
    std::vector<ChatMessage> found;
    const auto loaded = m_messages.constFind(chatId);
    if (loaded != m_messages.cend()) {
        for (const auto& message : *loaded) {
            if (message->encryption && message->text.toLower().contains(needle))
                found.push_back(*message);
        }
    }

    const std::optional<Json> answer
        = co_await request(QStringLiteral("GET"), QStringLiteral("/chats/") + chatId + QStringLiteral("/messages/search?q=")
                                                      + encodedQuery(trimmed) + QStringLiteral("&limit=50"));
    const Json& hits = requireArray(answer, "messages");
    // Decode everything before starting any decryption, so a bad record fails the search at once.
    std::vector<ChatMessage> received;
    received.reserve(hits.size());
    for (const Json& hit : hits)
        received.push_back(decodeReceivedMessage(hit));
    // Tasks start when created: every decryption runs at once, the results are collected in order.
    std::vector<QCoro::Task<ChatMessage>> decrypting;
    decrypting.reserve(received.size());
    for (ChatMessage& message : received)
        decrypting.push_back(_decryptMessage(std::move(message)));
    for (auto& task : decrypting)
        found.push_back(co_await std::move(task));

    co_return withoutDuplicateIds(std::move(found));
}

QCoro::Task<std::vector<PublicUser>> AppState::loadMembers(QString chatId)
{
    const std::optional<Json> answer
        = co_await request(QStringLiteral("GET"), QStringLiteral("/chats/") + chatId + QStringLiteral("/members"));
    co_return readUsers(answer, "members");
}

QCoro::Task<std::vector<PublicUser>> AppState::loadBlockedUsers()
{
    const std::optional<Json> answer = co_await request(QStringLiteral("GET"), QStringLiteral("/blocks"));
    co_return readUsers(answer, "blocks");
}

QCoro::Task<> AppState::addContact(QString userId)
{
    const std::optional<Json> answer
        = co_await request(QStringLiteral("POST"), QStringLiteral("/contacts/") + userId);
    PublicUserChanges changes;
    changes.isContact = true;
    auto added = std::make_shared<const PublicUser>(PublicUser::fromJson(answer.value_or(Json())).copyWith(changes));

    std::erase_if(m_contacts, [&userId, &added](const auto& contact) {
        return contact->id == userId || contact->id == added->id;
    });
    m_contacts.push_back(std::move(added));
    ++m_contactEdits;
    std::stable_sort(m_contacts.begin(), m_contacts.end(), [](const auto& a, const auto& b) {
        return a->displayName.toLower() < b->displayName.toLower();
    });
    Q_EMIT contactsChanged();
    notifyListeners();
}

QCoro::Task<> AppState::removeContact(QString userId)
{
    co_await request(QStringLiteral("DELETE"), QStringLiteral("/contacts/") + userId);
    std::erase_if(m_contacts, [&userId](const auto& contact) { return contact->id == userId; });
    ++m_contactEdits;
    Q_EMIT contactsChanged();
    notifyListeners();
}

QCoro::Task<ChatModel> AppState::createDirectChat(QString userId)
{
    const std::optional<Json> answer
        = co_await request(QStringLiteral("POST"), QStringLiteral("/chats/direct"), userIdBody(userId));
    if (!answer || !answer->is_object())
        throw ApiFailure(QStringLiteral("Не удалось создать чат."));
    co_return co_await _adoptCreatedChat(ChatModel::fromJson(*answer));
}

QCoro::Task<ChatModel> AppState::createGroup(QString title, QStringList memberIds, std::optional<QString> avatarUrl,
                                             QString description)
{
    const std::optional<Json> answer = co_await request(QStringLiteral("POST"), QStringLiteral("/chats/groups"),
                                                        groupBody(title, description, memberIds, avatarUrl));
    if (!answer || !answer->is_object())
        throw ApiFailure(QStringLiteral("Не удалось создать группу."));
    co_return co_await _adoptCreatedChat(ChatModel::fromJson(*answer));
}

QCoro::Task<ChatModel> AppState::_adoptCreatedChat(ChatModel created)
{
    co_await loadChats();
    // The list's copy is the one the chat list shows; for an existing direct chat it is that chat.
    for (const auto& chat : m_chats) {
        if (chat->id == created.id)
            co_return *chat;
    }
    co_return created;
}

QCoro::Task<> AppState::addGroupMember(QString chatId, QString userId)
{
    co_await request(QStringLiteral("POST"), QStringLiteral("/chats/") + chatId + QStringLiteral("/members"),
                     userIdBody(userId));
    co_await loadChats();
}

QCoro::Task<> AppState::removeGroupMember(QString chatId, QString userId)
{
    co_await request(QStringLiteral("DELETE"), QStringLiteral("/chats/") + chatId + QStringLiteral("/members/") + userId);
    co_await loadChats();
}

QCoro::Task<> AppState::setGroupMemberRole(QString chatId, QString userId, QString role)
{
    co_await request(QStringLiteral("PATCH"),
                     QStringLiteral("/chats/") + chatId + QStringLiteral("/members/") + userId + QStringLiteral("/role"),
                     roleBody(role));
}

QCoro::Task<> AppState::updateGroup(QString chatId, std::optional<QString> avatarUrl, QString description,
                                    QString title)
{
    co_await request(QStringLiteral("PATCH"), QStringLiteral("/chats/") + chatId + QStringLiteral("/group"),
                     groupUpdateBody(title, description, avatarUrl));
    co_await loadChats();
}

QCoro::Task<> AppState::deleteGroup(QString chatId)
{
    co_await request(QStringLiteral("DELETE"), QStringLiteral("/chats/") + chatId + QStringLiteral("/group"));
    co_await _dropChatLocally(chatId);
}

QCoro::Task<> AppState::leaveChat(QString chatId)
{
    co_await request(QStringLiteral("POST"), QStringLiteral("/chats/") + chatId + QStringLiteral("/leave"));
    co_await _dropChatLocally(chatId);
}

QCoro::Task<> AppState::deleteChatForMe(QString chatId)
{
    co_await request(QStringLiteral("DELETE"), QStringLiteral("/chats/") + chatId);
    co_await _dropChatLocally(chatId);
}

QCoro::Task<> AppState::_dropChatLocally(QString chatId)
{
    const auto sameId = [&chatId](const auto& chat) { return chat->id == chatId; };
    std::erase_if(m_chats, sameId);
    std::erase_if(m_archivedChats, sameId);
    m_messages.remove(chatId);
    _forgetMessageKeys(chatId);
    co_await _saveMessengerCache();
    Q_EMIT chatsChanged();
    Q_EMIT archivedChatsChanged();
    Q_EMIT messagesChanged(chatId);
    notifyListeners();
}

QCoro::Task<> AppState::blockUser(QString userId)
{
    co_await request(QStringLiteral("POST"), QStringLiteral("/blocks/") + userId);
    std::erase_if(m_contacts, [&userId](const auto& contact) { return contact->id == userId; });
    ++m_contactEdits;
    Q_EMIT contactsChanged();
    notifyListeners();
}

QCoro::Task<> AppState::unblockUser(QString userId)
{
    co_await request(QStringLiteral("DELETE"), QStringLiteral("/blocks/") + userId);
}

QCoro::Task<> AppState::reportUser(QString userId, QString reason)
{
    co_await request(QStringLiteral("POST"), QStringLiteral("/users/") + userId + QStringLiteral("/reports"),
                     reportBody(reason));
}

QCoro::Task<> AppState::saveProfile(QString displayName, QString username, QString bio,
                                    std::optional<QString> avatarUrl, bool includeAvatar)
{
    const std::optional<Json> answer = co_await request(
        QStringLiteral("PATCH"), QStringLiteral("/users/me"),
        profileBody(displayName, username, bio, avatarUrl, includeAvatar));
    if (!answer || !answer->is_object())
        throw JsonDecodeError("profile", "expected an object");
    m_profile = *answer;
    co_await _rememberProfile();
    // A new user's messenger starts here; an existing user's reloads everything.
    co_await initializeMessenger();
    notifyListeners();
}

} // namespace tavelin
