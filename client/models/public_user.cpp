#include "models/public_user.h"

#include "models/nlohmann_view.h"
#include "models/record_decoding.h"
#include "models/record_encoding.h"

namespace tavelin {

PublicUser PublicUser::fromJson(const Json& json)
{
    return decoding::decodeRoot(decoding::NlohmannView(json), "user",
                                decoding::decodePublicUser<decoding::NlohmannView>);
}

Json PublicUser::toJson() const
{
    return encoding::toDom(*this);
}

void PublicUser::appendJson(std::string& out) const
{
    encoding::appendText(out, *this);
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
