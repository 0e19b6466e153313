#pragma once

#include "http_types.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace tavelin::devserver {

using Json = nlohmann::ordered_json;

HttpResponse jsonResponse(const Json& value, int status = 200);
HttpResponse okResponse();

[[noreturn]] void badRequest(const std::string& message);
[[noreturn]] void notFound(const std::string& message);
[[noreturn]] void forbidden(const std::string& message);
[[noreturn]] void conflict(const std::string& message);

// Readers of request bodies: a wrong type is a 400 with the given (Russian) message.
std::string requireString(const Json& body, const char* key, const std::string& message);
std::optional<std::string> optionalString(const Json& body, const char* key, const std::string& message);
bool hasKey(const Json& body, const char* key);
std::optional<std::int64_t> optionalInteger(const Json& body, const char* key, const std::string& message);
bool flag(const Json& body, const char* key);

// Texts shared by every area.
namespace texts {
inline const std::string badJson = "Некорректный запрос: ожидался JSON-объект.";
inline const std::string unauthorized = "Требуется авторизация.";
inline const std::string sessionExpired = "Сессия истекла. Войдите снова.";
inline const std::string suspended = "Аккаунт заблокирован администратором.";
inline const std::string forbidden = "Недостаточно прав.";
inline const std::string chatNotFound = "Чат не найден.";
inline const std::string userNotFound = "Пользователь не найден.";
inline const std::string messageNotFound = "Сообщение не найдено.";
}  // namespace texts

}  // namespace tavelin::devserver
