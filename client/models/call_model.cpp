#include "models/call_model.h"

#include "models/nlohmann_view.h"
#include "models/record_decoding.h"
#include "models/record_encoding.h"

namespace tavelin {

CallModel CallModel::fromJson(const Json& json)
{
    return decoding::decodeRoot(decoding::NlohmannView(json), "call",
                                decoding::decodeCallModel<decoding::NlohmannView>);
}

Json CallModel::toJson() const
{
    return encoding::toDom(*this);
}

void CallModel::appendJson(std::string& out) const
{
    encoding::appendText(out, *this);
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
