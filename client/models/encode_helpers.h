#pragma once

// Small helpers the records' toJson share. Internal to the models unit.

#include "models/instant.h"
#include "models/json.h"

#include <QString>

#include <optional>

namespace tavelin::encoding {

inline Json jsonText(const QString& value)
{
    const QByteArray utf8 = value.toUtf8();
    return Json(std::string(utf8.constData(), static_cast<std::size_t>(utf8.size())));
}

inline Json jsonText(const std::optional<QString>& value)
{
    return value ? jsonText(*value) : Json(nullptr);
}

inline Json jsonTime(Instant value)
{
    return Json(formatInstant(value));
}

inline Json jsonTime(const std::optional<Instant>& value)
{
    return value ? jsonTime(*value) : Json(nullptr);
}

// Builds an object whose keys are known to be distinct, in the order they are added; avoids
// the per-key search that Json::operator[] does on an ordered object.
class ObjectWriter {
public:
    explicit ObjectWriter(std::size_t expectedKeys) : m_json(Json::value_t::object)
    {
        members().reserve(expectedKeys);
    }

    ObjectWriter& add(const char* key, Json value)
    {
        members().emplace_back(key, std::move(value));
        return *this;
    }

    Json take() { return std::move(m_json); }

private:
    Json::object_t& members() { return m_json.get_ref<Json::object_t&>(); }

    Json m_json;
};

} // namespace tavelin::encoding
