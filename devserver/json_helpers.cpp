#include "json_helpers.h"

namespace tavelin::devserver {

HttpResponse jsonResponse(const Json& value, int status)
{
    HttpResponse r;
    r.status = status;
    r.body = value.dump(-1, ' ', false, Json::error_handler_t::replace);
    return r;
}

HttpResponse okResponse()
{
    return jsonResponse(Json{{"ok", true}});
}

void badRequest(const std::string& message)
{
    throw ApiError(400, message);
}

void notFound(const std::string& message)
{
    throw ApiError(404, message);
}

void forbidden(const std::string& message)
{
    throw ApiError(403, message);
}

void conflict(const std::string& message)
{
    throw ApiError(409, message);
}

std::string requireString(const Json& body, const char* key, const std::string& message)
{
    auto it = body.find(key);
    if (it == body.end() || !it->is_string())
        badRequest(message);
    return it->get<std::string>();
}

std::optional<std::string> optionalString(const Json& body, const char* key, const std::string& message)
{
    auto it = body.find(key);
    if (it == body.end() || it->is_null())
        return std::nullopt;
    if (!it->is_string())
        badRequest(message);
    return it->get<std::string>();
}

bool hasKey(const Json& body, const char* key)
{
    return body.contains(key);
}

std::optional<std::int64_t> optionalInteger(const Json& body, const char* key, const std::string& message)
{
    auto it = body.find(key);
    if (it == body.end() || it->is_null())
        return std::nullopt;
    if (!it->is_number_integer() && !it->is_number_unsigned())
        badRequest(message);
    if (it->is_number_unsigned() && it->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
        badRequest(message);
    return it->get<std::int64_t>();
}

bool flag(const Json& body, const char* key)
{
    auto it = body.find(key);
    return it != body.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace tavelin::devserver
