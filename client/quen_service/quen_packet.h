#pragma once

#include <QDateTime>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace tavelin {

// One packet for the nearby-device relay. Immutable; its JSON form is what the native relay
// carries and what the outbox persists.
struct QuenPacket {
    static constexpr int protocol = 2;
    static constexpr int initialHops = 8;
    static constexpr qint64 lifetimeSeconds = 72 * 3600;

    QString id;
    QString kind;
    nlohmann::ordered_json payload; // a JSON object
    int hopsRemaining = initialHops;
    QDateTime createdAt; // UTC
    QDateTime expiresAt; // UTC

    // A fresh direct-message packet made now: new UUID, 8 hops, 72 hours of life.
    static QuenPacket directMessage(nlohmann::ordered_json payload, const QDateTime& nowUtc);

    // Reads a packet written by toJson; nothing for anything malformed (a damaged outbox
    // entry is dropped, never fatal).
    static std::optional<QuenPacket> fromJson(const nlohmann::ordered_json& json);

    nlohmann::ordered_json toJson() const;

    bool expired(const QDateTime& now) const { return !(now < expiresAt); }
};

} // namespace tavelin
