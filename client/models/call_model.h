#pragma once

#include "models/call_participant.h"
#include "models/instant.h"
#include "models/json.h"

#include <QString>

#include <string>

#include <optional>
#include <vector>

namespace tavelin {

// One audio or video call as the service reports it. The client never edits one; it
// replaces it by each newer copy.
struct CallModel {
    QString id;
    QString chatId;
    QString initiatedBy;
    QString kind;   // "audio" or "video"
    QString status; // told apart: "ringing", "active", "ended", "declined", "missed"
    QString chatType = QStringLiteral("direct");
    std::optional<QString> chatTitle;
    Instant createdAt;
    std::optional<Instant> answeredAt;
    std::optional<Instant> endedAt;
    std::optional<QString> endedReason; // the service's code, kept but not interpreted
    std::vector<CallParticipant> participants;

    static CallModel fromJson(const Json& json);
    Json toJson() const;
    // The same JSON text as dumpJson(toJson()), appended without building a DOM.
    void appendJson(std::string& out) const;

    bool finished() const;
    // The picture of the first participant other than userId, if that one has a picture.
    std::optional<QString> avatarFor(const QString& userId) const;
    QString titleFor(const QString& userId) const;

    bool operator==(const CallModel&) const = default;
};

} // namespace tavelin
