#include "quen_service/quen_packet.h"

#include <QUuid>

namespace tavelin {

namespace {

std::string isoUtc(const QDateTime& time)
{
    return time.toUTC().toString(Qt::ISODateWithMs).toStdString();
}

std::optional<QDateTime> parseIso(const nlohmann::ordered_json& value)
{
    if (!value.is_string())
        return std::nullopt;
    const QDateTime parsed = QDateTime::fromString(QString::fromStdString(value.get<std::string>()), Qt::ISODateWithMs);
    if (!parsed.isValid() || parsed.timeSpec() == Qt::LocalTime)
        return std::nullopt;
    return parsed.toUTC();
}

} // namespace

QuenPacket QuenPacket::directMessage(nlohmann::ordered_json payload, const QDateTime& nowUtc)
{
    QuenPacket packet;
    packet.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    packet.kind = QStringLiteral("direct-message");
    packet.payload = std::move(payload);
    packet.hopsRemaining = initialHops;
    packet.createdAt = nowUtc.toUTC();
    packet.expiresAt = packet.createdAt.addSecs(lifetimeSeconds);
    return packet;
}

std::optional<QuenPacket> QuenPacket::fromJson(const nlohmann::ordered_json& json)
{
    if (!json.is_object())
        return std::nullopt;
    const auto field = [&json](const char* key) -> const nlohmann::ordered_json* {
        const auto it = json.find(key);
        return it == json.end() ? nullptr : &*it;
    };
    const auto* id = field("id");
    const auto* kind = field("kind");
    const auto* payload = field("payload");
    const auto* hops = field("hopsRemaining");
    const auto* created = field("createdAt");
    const auto* expires = field("expiresAt");
    if (!id || !id->is_string() || !kind || !kind->is_string() || !payload || !payload->is_object() || !hops
        || !hops->is_number_integer() || !created || !expires)
        return std::nullopt;
    const auto createdAt = parseIso(*created);
    const auto expiresAt = parseIso(*expires);
    if (!createdAt || !expiresAt)
        return std::nullopt;
    const auto hopCount = hops->get<long long>();
    if (hopCount < 0 || hopCount > initialHops)
        return std::nullopt;

    QuenPacket packet;
    packet.id = QString::fromStdString(id->get<std::string>());
    packet.kind = QString::fromStdString(kind->get<std::string>());
    packet.payload = *payload;
    packet.hopsRemaining = static_cast<int>(hopCount);
    packet.createdAt = *createdAt;
    packet.expiresAt = *expiresAt;
    return packet;
}

nlohmann::ordered_json QuenPacket::toJson() const
{
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["protocol"] = protocol;
    json["id"] = id.toStdString();
    json["kind"] = kind.toStdString();
    json["payload"] = payload;
    json["hopsRemaining"] = hopsRemaining;
    json["createdAt"] = isoUtc(createdAt);
    json["expiresAt"] = isoUtc(expiresAt);
    return json;
}

} // namespace tavelin
