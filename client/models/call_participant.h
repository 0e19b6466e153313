#pragma once

#include "models/instant.h"
#include "models/json.h"

#include <QString>

#include <string>

#include <optional>

namespace tavelin {

// One invited user of a call, the caller included.
struct CallParticipant {
    QString userId;
    QString state; // told apart: "invited", "joined", "declined", "left"
    QString displayName;
    QString username;
    std::optional<QString> avatarUrl;
    std::optional<Instant> joinedAt;
    std::optional<Instant> leftAt;

    static CallParticipant fromJson(const Json& json);
    Json toJson() const;
    // The same JSON text as dumpJson(toJson()), appended without building a DOM.
    void appendJson(std::string& out) const;

    bool operator==(const CallParticipant&) const = default;
};

} // namespace tavelin
