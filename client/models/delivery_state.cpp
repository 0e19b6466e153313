#include "models/delivery_state.h"

namespace tavelin {

std::string_view deliveryStateName(DeliveryState state)
{
    switch (state) {
    case DeliveryState::sending:
        return "sending";
    case DeliveryState::failed:
        return "failed";
    case DeliveryState::sent:
        break;
    }
    return "sent";
}

DeliveryState deliveryStateFromName(std::string_view name)
{
    if (name == "sending")
        return DeliveryState::sending;
    if (name == "failed")
        return DeliveryState::failed;
    return DeliveryState::sent;
}

} // namespace tavelin
