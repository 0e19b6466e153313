#pragma once

// The decoding rules every record follows, written once over a small read-only view of a
// JSON value so that the nlohmann DOM (fromJson) and the simdjson reader (fast_json_reader.h)
// pass through exactly the same code. Internal to the models unit.
//
// A view V offers: kind(), boolean(), integer(), unsignedInteger(), floating(), string()
// (UTF-8 bytes as std::string_view), find(key) -> std::optional<V> (the last member with
// that key wins, as in a DOM) and forEachElement(f(V)).

#include "models/instant.h"
#include "models/json_decode_error.h"
#include "models/json_path.h"

#include <QString>

#include <cmath>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace tavelin::decoding {

enum class JsonKind { Null, Boolean, Integer, Unsigned, Float, String, Array, Object, Other };

[[noreturn]] inline void fail(const JsonPath& path, const char* problem)
{
    throw JsonDecodeError(path.toString(), problem);
}

inline QString toQString(std::string_view utf8)
{
    // Invalid sequences become U+FFFD, so a record never holds text that cannot be written back.
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

template <class V>
bool isAbsentOrNull(const std::optional<V>& value)
{
    return !value || value->kind() == JsonKind::Null;
}

template <class V>
QString requiredString(const V& object, const JsonPath& path, std::string_view key)
{
    const auto value = object.find(key);
    if (!value)
        fail(path.child(key), "missing; expected a string");
    if (value->kind() != JsonKind::String)
        fail(path.child(key), "expected a string");
    return toQString(value->string());
}

template <class V>
std::optional<QString> optionalString(const V& object, const JsonPath& path, std::string_view key)
{
    const auto value = object.find(key);
    if (isAbsentOrNull(value))
        return std::nullopt;
    if (value->kind() != JsonKind::String)
        fail(path.child(key), "expected a string");
    return toQString(value->string());
}

template <class V>
QString stringOr(const V& object, const JsonPath& path, std::string_view key, const QString& fallback)
{
    auto value = optionalString(object, path, key);
    return value ? std::move(*value) : fallback;
}

// A flag counts only when it is exactly JSON true; any other value reads as false.
template <class V>
bool flag(const V& object, std::string_view key)
{
    const auto value = object.find(key);
    return value && value->kind() == JsonKind::Boolean && value->boolean();
}

// Any JSON number, truncated toward zero. Values that do not fit an int64 are rejected rather
// than clamped: a size or a count beyond that is corrupt input, not a number to show.
template <class V>
std::optional<std::int64_t> optionalNumber(const V& object, const JsonPath& path, std::string_view key)
{
    const auto value = object.find(key);
    if (isAbsentOrNull(value))
        return std::nullopt;
    switch (value->kind()) {
    case JsonKind::Integer:
        return value->integer();
    case JsonKind::Unsigned: {
        const std::uint64_t u = value->unsignedInteger();
        if (u > static_cast<std::uint64_t>(INT64_MAX))
            fail(path.child(key), "number out of range");
        return static_cast<std::int64_t>(u);
    }
    case JsonKind::Float: {
        const double d = std::trunc(value->floating());
        // 2^63 is exact as a double; [-2^63, 2^63) is exactly what an int64 holds.
        if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0))
            fail(path.child(key), "number out of range");
        return static_cast<std::int64_t>(d);
    }
    default:
        fail(path.child(key), "expected a number");
    }
}

template <class V>
std::int64_t requiredNumber(const V& object, const JsonPath& path, std::string_view key)
{
    if (!object.find(key))
        fail(path.child(key), "missing; expected a number");
    const auto value = optionalNumber(object, path, key);
    if (!value)
        fail(path.child(key), "expected a number");
    return *value;
}

// Version fields must be JSON integers: 1.0 is not a version.
template <class V>
std::optional<std::int64_t> optionalInteger(const V& object, const JsonPath& path, std::string_view key)
{
    const auto value = object.find(key);
    if (isAbsentOrNull(value))
        return std::nullopt;
    if (value->kind() == JsonKind::Integer)
        return value->integer();
    if (value->kind() == JsonKind::Unsigned) {
        const std::uint64_t u = value->unsignedInteger();
        if (u > static_cast<std::uint64_t>(INT64_MAX))
            fail(path.child(key), "integer out of range");
        return static_cast<std::int64_t>(u);
    }
    fail(path.child(key), "expected an integer");
}

template <class V>
std::int64_t requiredInteger(const V& object, const JsonPath& path, std::string_view key)
{
    if (!object.find(key))
        fail(path.child(key), "missing; expected an integer");
    const auto value = optionalInteger(object, path, key);
    if (!value)
        fail(path.child(key), "expected an integer");
    return *value;
}

template <class V>
std::optional<Instant> optionalTime(const V& object, const JsonPath& path, std::string_view key)
{
    const auto value = object.find(key);
    if (isAbsentOrNull(value))
        return std::nullopt;
    if (value->kind() != JsonKind::String)
        fail(path.child(key), "expected an ISO-8601 string");
    const auto instant = parseInstant(value->string());
    if (!instant)
        fail(path.child(key), "expected an ISO-8601 string");
    return instant;
}

template <class V>
Instant requiredTime(const V& object, const JsonPath& path, std::string_view key)
{
    const auto value = object.find(key);
    if (!value)
        fail(path.child(key), "missing; expected an ISO-8601 string");
    if (value->kind() != JsonKind::String)
        fail(path.child(key), "expected an ISO-8601 string");
    const auto instant = parseInstant(value->string());
    if (!instant)
        fail(path.child(key), "expected an ISO-8601 string");
    return *instant;
}

// A nested record is read only from an object; anything else (absent, null, a list, a
// string) gives none. Failures inside the object propagate.
template <class V, class Decode>
auto nestedObject(const V& object, const JsonPath& path, std::string_view key, Decode decode)
    -> std::optional<decltype(decode(object, path))>
{
    const auto value = object.find(key);
    if (!value || value->kind() != JsonKind::Object)
        return std::nullopt;
    return decode(*value, path.child(key));
}

// Calls visit(element, elementPath) for each element of a list; absent or null is an empty list.
template <class V, class Visit>
void forEachListElement(const V& object, const JsonPath& path, std::string_view key, Visit visit)
{
    const auto value = object.find(key);
    if (isAbsentOrNull(value))
        return;
    const JsonPath listPath = path.child(key);
    if (value->kind() != JsonKind::Array)
        fail(listPath, "expected a list");
    std::size_t index = 0;
    value->forEachElement([&](const V& element) { visit(element, listPath.element(index++)); });
}

template <class V, class Decode>
auto objectList(const V& object, const JsonPath& path, std::string_view key, Decode decode)
    -> std::vector<decltype(decode(object, path))>
{
    std::vector<decltype(decode(object, path))> out;
    forEachListElement(object, path, key, [&](const V& element, const JsonPath& elementPath) {
        if (element.kind() != JsonKind::Object)
            fail(elementPath, "expected an object");
        out.push_back(decode(element, elementPath));
    });
    return out;
}

template <class V>
std::vector<QString> stringList(const V& object, const JsonPath& path, std::string_view key)
{
    std::vector<QString> out;
    forEachListElement(object, path, key, [&](const V& element, const JsonPath& elementPath) {
        if (element.kind() != JsonKind::String)
            fail(elementPath, "expected a string");
        out.push_back(toQString(element.string()));
    });
    return out;
}

template <class V>
void requireObject(const V& value, const JsonPath& path)
{
    if (value.kind() != JsonKind::Object)
        fail(path, "expected an object");
}

} // namespace tavelin::decoding
