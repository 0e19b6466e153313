#include "bot.h"

#include "json_helpers.h"
#include "service.h"
#include "views.h"

namespace tavelin::devserver {

namespace {

std::string botId(Service& service)
{
    Statement q = service.db().query("SELECT id FROM users WHERE username_lower = ? AND is_bot = 1", kBotUsername);
    return q.step() ? q.text(0) : std::string();
}

Json keyboard()
{
    return Json{{"inlineKeyboard",
                 Json::array({Json::array({Json{{"text", "👋 Поздороваться"}, {"callbackData", "hello"}},
                                           Json{{"text", "⚠️ Предупреждение"}, {"callbackData", "alert"}}}),
                              Json::array({Json{{"text", "🕒 Который час?"}, {"callbackData", "time"}}}),
                              Json::array({Json{{"text", "🌐 Открыть сайт"}, {"url", "https://example.com/tavelin"}}})})}};
}

}  // namespace

std::string ensureBot(Service& service)
{
    std::string id = botId(service);
    if (!id.empty())
        return id;
    id = newId();
    service.db()
        .query("INSERT INTO users(id, username, username_lower, display_name, bio, is_bot, created_at) "
               "VALUES (?, ?, ?, 'Демо-бот Tavelin', 'Отвечаю кнопками. Напишите мне что-нибудь.', 1, ?)",
               id, kBotUsername, kBotUsername, nowMicros())
        .run();
    return id;
}

void onMessageForBot(Service& service, const std::string& chatId, const std::string& messageId)
{
    std::string bot;
    {
        // Asked after every message: one snapshot instead of three transactions.
        ReadTransaction read(service.db());
        bot = botId(service);
        if (bot.empty())
            return;
        std::string senderId;
        {
            Statement q = service.db().query("SELECT sender_id FROM messages WHERE id = ?", messageId);
            if (!q.step())
                return;
            senderId = q.text(0);
        }
        if (senderId == bot ||
            !service.db().query("SELECT 1 FROM chat_members WHERE chat_id = ? AND user_id = ?", chatId, bot).step())
            return;
    }
    NewMessageInput reply;
    reply.chatId = chatId;
    reply.senderId = bot;
    reply.clientId = "reply:" + messageId;
    reply.text = "Я демо-бот Tavelin. Выберите действие:";
    reply.replyToId = messageId;
    reply.replyMarkup = keyboard().dump();
    bool created = false;
    storeMessage(service, reply, created);
}

void answerBotCallback(Service& service, const std::string& userId, const std::string& chatId,
                       const std::string& messageId, const std::string& senderId, const std::string& data)
{
    if (senderId != botId(service))
        badRequest("Это сообщение отправил не бот.");
    std::string text;
    bool alert = false;
    if (data == "hello") {
        text = "Привет! Рад знакомству.";
    } else if (data == "alert") {
        text = "Это всплывающее предупреждение от бота.";
        alert = true;
    } else if (data == "time") {
        text = "Сейчас " + isoTime(nowMicros()).substr(11, 5) + " UTC.";
    } else {
        text = "Эта кнопка больше не работает.";
    }
    service.publish(userId, Json{{"type", "bot.callback_answer"},
                                 {"chatId", chatId},
                                 {"messageId", messageId},
                                 {"text", text},
                                 {"showAlert", alert}});
}

}  // namespace tavelin::devserver
