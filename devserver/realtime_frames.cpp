#include "json_helpers.h"
#include "routes.h"
#include "service.h"

namespace tavelin::devserver {

namespace {

bool isMember(Service& service, const std::string& chatId, const std::string& userId)
{
    Statement q = service.db().query("SELECT 1 FROM chat_members WHERE chat_id = ? AND user_id = ?", chatId, userId);
    return q.step();
}

std::set<std::string> otherMembers(Service& service, const std::string& chatId, const std::string& userId)
{
    std::set<std::string> out;
    Statement q = service.db().query("SELECT user_id FROM chat_members WHERE chat_id = ? AND user_id <> ?", chatId,
                                     userId);
    while (q.step())
        out.insert(q.text(0));
    return out;
}

void onTyping(Service& service, RealtimePeer& peer, const Json& frame)
{
    const std::string chatId = requireString(frame, "chatId", "Не указан чат.");
    if (!isMember(service, chatId, peer.userId))
        notFound(texts::chatNotFound);
    const bool active = flag(frame, "active");
    service.publish(otherMembers(service, chatId, peer.userId),
                    Json{{"type", "typing"}, {"chatId", chatId}, {"userId", peer.userId}, {"active", active}});
}

}  // namespace

void handleRealtimeFrame(Service& service, RealtimePeer& peer, const std::string& type, const Json& frame)
{
    if (type == "typing")
        onTyping(service, peer, frame);
    else if (type == "call.signal")
        relayCallSignal(service, peer, frame);
    else if (type == "authenticate")
        peer.sendText(R"({"type":"ready"})");
    else
        badRequest("Неизвестный тип сообщения.");
}

}  // namespace tavelin::devserver
