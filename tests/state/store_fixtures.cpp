#include "state/store_fixtures.h"

#include <QCoro/QCoroTimer>
#include <QUrlQuery>

#include <algorithm>

namespace tavelin::testsupport {

Instant at(int seconds)
{
    return *parseInstant("2026-03-01T10:00:00Z") + std::chrono::seconds(seconds);
}

ChatMessage message(const QString& chatId, const QString& senderId, int index, DeliveryState delivery)
{
    ChatMessage m;
    m.clientId = QStringLiteral("c-%1-%2").arg(senderId).arg(index);
    m.id = delivery == DeliveryState::sent ? QStringLiteral("m-%1-%2").arg(senderId).arg(index)
                                           : QStringLiteral("local:") + m.clientId;
    m.chatId = chatId;
    m.senderId = senderId;
    m.text = QStringLiteral("сообщение %1").arg(index);
    m.createdAt = at(index);
    m.sender = PublicUser::placeholder(senderId);
    m.delivery = delivery;
    return m;
}

ChatModel chat(const QString& id, const QString& title)
{
    ChatModel c;
    c.id = id;
    c.type = QStringLiteral("direct");
    c.title = title;
    c.createdAt = at(0);
    c.updatedAt = at(1);
    c.unreadCount = 3;
    return c;
}

QCoro::Task<std::optional<QString>> SharedSecureStore::read(QString key)
{
    co_return co_await m_backing->read(std::move(key));
}

QCoro::Task<> SharedSecureStore::write(QString key, QString value)
{
    ++writes;
    if (failWrites)
        throw SecureStoreError("scripted write failure");
    if (holdWrites) {
        ++heldWrites;
        while (holdWrites)
            co_await QCoro::sleepFor(std::chrono::milliseconds(1));
        --heldWrites;
    }
    co_await m_backing->write(std::move(key), std::move(value));
}

QCoro::Task<> SharedSecureStore::remove(QString key)
{
    co_await m_backing->remove(std::move(key));
}

QCoro::Task<QHash<QString, QString>> SharedSecureStore::readAll()
{
    co_return co_await m_backing->readAll();
}

ChatService::ChatService()
{
    server.start();
}

void ChatService::addMessages(const QString& chatId, const QString& senderId, int count, int firstIndex)
{
    auto& list = messages[chatId];
    for (int i = 0; i < count; ++i)
        list.push_back(message(chatId, senderId, firstIndex + i));
    std::stable_sort(list.begin(), list.end(),
                     [](const ChatMessage& a, const ChatMessage& b) { return a.createdAt < b.createdAt; });
}

QByteArray ChatService::chatList(bool archived) const
{
    Json list = Json::array();
    for (const ChatModel& c : archived ? archivedChats : chats)
        list.push_back(c.toJson());
    return QByteArray::fromStdString(list.dump());
}

QByteArray ChatService::page(const QByteArray& path) const
{
    const QUrl url(QString::fromLatin1(path));
    const QStringList parts = url.path().split(QLatin1Char('/'));
    const QString chatId = parts.value(4); // /api/v1/chats/{id}/messages
    const QUrlQuery query(url);
    const int limit = query.queryItemValue(QStringLiteral("limit")).toInt();
    std::optional<Instant> before;
    if (query.hasQueryItem(QStringLiteral("before")))
        before = parseInstant(query.queryItemValue(QStringLiteral("before"), QUrl::FullyDecoded).toStdString());

    std::vector<ChatMessage> older;
    for (const ChatMessage& m : messages.value(chatId)) {
        if (!before || m.createdAt < *before)
            older.push_back(m);
    }
    const size_t from = older.size() > static_cast<size_t>(limit) ? older.size() - static_cast<size_t>(limit) : 0;
    Json items = Json::array();
    // Newest first, as a service may list them: the client must not rely on the order.
    for (size_t i = older.size(); i > from; --i)
        items.push_back(older[i - 1].toJson());
    Json answer = Json::object();
    answer["items"] = items;
    answer["nextCursor"] = from > 0 ? Json("more") : Json(nullptr);
    return QByteArray::fromStdString(answer.dump());
}

QByteArray ChatService::created(const ScriptedRequest& request) const
{
    const Json body = Json::parse(request.body.toStdString());
    const QString chatId = QString::fromLatin1(request.path).split(QLatin1Char('/')).value(4);
    ChatMessage sent = message(chatId, sender, 900);
    sent.clientId = QString::fromStdString(body.at("clientId").get<std::string>());
    sent.id = QStringLiteral("m-sent-") + sent.clientId;
    sent.text = QString::fromStdString(body.at("text").get<std::string>());
    return QByteArray::fromStdString(sent.toJson().dump());
}

void ChatService::answer(const ScriptedRequest& request)
{
    const bool isPage = request.path.contains("/messages?");
    const bool isChats = request.path.startsWith("/api/v1/chats?");
    const bool isSend = request.method == "POST" && request.path.startsWith("/api/v1/chats/")
        && request.path.endsWith("/messages");
    if ((isPage && holdPages) || (isChats && holdChats) || (isSend && holdSends)) {
        held.push_back(request);
        return;
    }
    if (isSend)
        ScriptedService::respond(request, 200, created(request));
    else if (isPage)
        ScriptedService::respond(request, 200, page(request.path));
    else if (request.path.startsWith("/api/v1/chats?archived=true"))
        ScriptedService::respond(request, 200, chatList(true));
    else if (isChats)
        ScriptedService::respond(request, 200, chatList(false));
    else if (request.path == "/api/v1/contacts" && failContacts)
        ScriptedService::respond(request, 500, R"({"message":"Контакты недоступны"})");
    else if (request.path == "/api/v1/contacts" || request.path.startsWith("/api/v1/calls"))
        ScriptedService::respond(request, 200, "[]");
    else if (request.path.startsWith("/api/v1/push/devices") && failPush)
        ScriptedService::respond(request, 503, R"({"message":"Уведомления недоступны"})");
    else if (request.path == "/api/v1/push/devices")
        ScriptedService::respond(request, 200, "{}");
    else if (request.path.startsWith("/api/v1/push/devices/"))
        ScriptedService::respond(request, 204, "");
    // The chats here take no part in encryption: their calls signal in the clear.
    else if (request.path.startsWith("/api/v1/e2ee/chats/") && request.path.endsWith("/devices"))
        ScriptedService::respond(request, 200, R"({"eligible":false,"devices":[]})");
    // The messenger start publishes the device key before it loads the lists.
    else if (request.path.endsWith("/read") || request.path.endsWith("/preferences")
             || request.path == "/api/v1/e2ee/device-key")
        ScriptedService::respond(request, 200, "{}");
    else
        ScriptedService::respond(request, 404, R"({"message":"Не найдено"})");
}

void ChatService::release()
{
    const bool pages = holdPages;
    const bool lists = holdChats;
    const bool sends = holdSends;
    holdPages = false;
    holdChats = false;
    holdSends = false;
    const std::vector<ScriptedRequest> waiting = std::move(held);
    held.clear();
    for (const ScriptedRequest& request : waiting)
        answer(request);
    holdPages = pages;
    holdChats = lists;
    holdSends = sends;
}

} // namespace tavelin::testsupport
