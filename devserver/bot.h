#pragma once

#include <optional>
#include <string>

namespace tavelin::devserver {

class Service;

struct NewMessageInput {
    std::string chatId;
    std::string senderId;
    std::string clientId;
    std::string type = "text";
    std::string text;
    std::optional<std::string> encryption;
    std::optional<std::string> attachment;
    std::optional<std::string> replyToId;
    std::optional<std::string> forwardedFromId;
    std::optional<std::string> replyMarkup;
};

// Stores a message unless the sender already stored one under the same clientId (then that one
// is returned and created is false); pushes "message.created" to every member.
std::string storeMessage(Service& service, const NewMessageInput& message, bool& created);

// The built-in demo bot: created at start-up, answers every message in its chats with an
// inline keyboard, and answers its buttons with "bot.callback_answer".
inline constexpr const char* kBotUsername = "tavelin_bot";
std::string ensureBot(Service& service);
void onMessageForBot(Service& service, const std::string& chatId, const std::string& messageId);
void answerBotCallback(Service& service, const std::string& userId, const std::string& chatId,
                       const std::string& messageId, const std::string& botId, const std::string& data);

}  // namespace tavelin::devserver
