#include "quen_service/quen_channel.h"

namespace tavelin {

QCoro::Task<> UnavailableQuenChannel::start(QVariantMap)
{
    throw QuenChannelError("no nearby relay on this device");
    co_return;
}

QCoro::Task<QVariant> UnavailableQuenChannel::send(QVariantMap)
{
    throw QuenChannelError("no nearby relay on this device");
    co_return QVariant();
}

} // namespace tavelin
