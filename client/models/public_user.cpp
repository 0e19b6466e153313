#include "models/public_user.h"

#include "models/encode_helpers.h"
#include "models/nlohmann_view.h"
#include "models/record_decoding.h"

namespace tavelin {

PublicUser PublicUser::fromJson(const Json& json)
{
    return decoding::decodeRoot(decoding::NlohmannView(json), "user",
                                decoding::decodePublicUser<decoding::NlohmannView>);
}

Json PublicUser::toJson() const
{
    using namespace encoding;
    return ObjectWriter(11)
        .add("id", jsonText(id))
        .add("username", jsonText(username))
        .add("displayName", jsonText(displayName))
        .add("avatarUrl", jsonText(avatarUrl))
        .add("bio", jsonText(bio))
        .add("online", online)
        .add("isContact", isContact)
        .add("blocked", blocked)
        .add("isBot", isBot)
        .add("role", jsonText(role))
        .add("lastSeenAt", jsonTime(lastSeenAt))
        .take();
}

PublicUser PublicUser::copyWith(const PublicUserChanges& changes) const
{
    PublicUser copy = *this;
    if (changes.online)
        copy.online = *changes.online;
    if (changes.isContact)
        copy.isContact = *changes.isContact;
    if (changes.lastSeenAt)
        copy.lastSeenAt = changes.lastSeenAt;
    return copy;
}

PublicUser PublicUser::placeholder(const QString& id)
{
    PublicUser user;
    user.id = id;
    return user;
}

} // namespace tavelin
