#include "models/call_model.h"

#include "models/encode_helpers.h"
#include "models/nlohmann_view.h"
#include "models/record_decoding.h"

namespace tavelin {

CallModel CallModel::fromJson(const Json& json)
{
    return decoding::decodeRoot(decoding::NlohmannView(json), "call",
                                decoding::decodeCallModel<decoding::NlohmannView>);
}

Json CallModel::toJson() const
{
    using namespace encoding;
    Json participantList = Json::array();
    for (const CallParticipant& participant : participants)
        participantList.push_back(participant.toJson());
    return ObjectWriter(12)
        .add("id", jsonText(id))
        .add("chatId", jsonText(chatId))
        .add("initiatedBy", jsonText(initiatedBy))
        .add("kind", jsonText(kind))
        .add("status", jsonText(status))
        .add("chatType", jsonText(chatType))
        .add("chatTitle", jsonText(chatTitle))
        .add("createdAt", jsonTime(createdAt))
        .add("answeredAt", jsonTime(answeredAt))
        .add("endedAt", jsonTime(endedAt))
        .add("endedReason", jsonText(endedReason))
        .add("participants", std::move(participantList))
        .take();
}

bool CallModel::finished() const
{
    return status == QLatin1String("ended") || status == QLatin1String("declined") || status == QLatin1String("missed");
}

std::optional<QString> CallModel::avatarFor(const QString& userId) const
{
    for (const CallParticipant& participant : participants) {
        if (participant.userId != userId)
            return participant.avatarUrl;
    }
    return std::nullopt;
}

QString CallModel::titleFor(const QString& userId) const
{
    if (chatType == QLatin1String("group"))
        return chatTitle.value_or(QStringLiteral("Групповой звонок"));
    for (const CallParticipant& participant : participants) {
        if (participant.userId != userId)
            return participant.displayName;
    }
    return QStringLiteral("Звонок");
}

} // namespace tavelin
