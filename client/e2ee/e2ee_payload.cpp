#include "e2ee/e2ee_payload.h"

#include "e2ee/e2ee_error.h"

#include <cmath>

namespace tavelin {

namespace e2ee_json {

void requireObject(const Json& value, const char* what)
{
    if (!value.is_object())
        throw E2eeError::malformed(what);
}

const Json& field(const Json& object, const char* key)
{
    requireObject(object, key);
    const auto it = object.find(key);
    if (it == object.end())
        throw E2eeError::malformed(key);
    return *it;
}

QString requireString(const Json& object, const char* key)
{
    const Json& value = field(object, key);
    if (!value.is_string())
        throw E2eeError::malformed(key);
    const auto& s = value.get_ref<const std::string&>();
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

std::int64_t toInteger(const Json& value, const char* key)
{
    if (value.is_number_integer())
        return value.get<std::int64_t>();
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(INT64_MAX))
            throw E2eeError::malformed(key);
        return static_cast<std::int64_t>(u);
    }
    if (value.is_number_float()) {
        const double d = std::trunc(value.get<double>());
        // 2^63 is exactly representable; anything at or beyond it does not fit.
        if (!std::isfinite(d) || d >= 9223372036854775808.0 || d < -9223372036854775808.0)
            throw E2eeError::malformed(key);
        return static_cast<std::int64_t>(d);
    }
    throw E2eeError::malformed(key);
}

std::int64_t requireInteger(const Json& object, const char* key)
{
    return toInteger(field(object, key), key);
}

} // namespace e2ee_json

Json E2eePayload::toJson() const
{
    Json json = Json::object();
    json["version"] = 1;
    json["algorithm"] = "aes-256-gcm";
    json["keyVersion"] = keyVersion;
    json["nonce"] = nonce.toStdString();
    json["ciphertext"] = ciphertext.toStdString();
    json["mac"] = mac.toStdString();
    return json;
}

E2eePayload E2eePayload::fromJson(const Json& json)
{
    e2ee_json::requireObject(json, "encryption");
    E2eePayload payload;
    payload.keyVersion = e2ee_json::requireInteger(json, "keyVersion");
    payload.nonce = e2ee_json::requireString(json, "nonce");
    payload.ciphertext = e2ee_json::requireString(json, "ciphertext");
    payload.mac = e2ee_json::requireString(json, "mac");
    return payload;
}

} // namespace tavelin
