#pragma once

#include <string_view>

namespace tavelin {

// Local delivery of a message, written by name on the wire and in the cache.
enum class DeliveryState {
    sending, // exists only locally and is being sent
    sent,    // accepted by the service or taken by the nearby relay
    failed,  // can be retried
};

std::string_view deliveryStateName(DeliveryState state);

// "sending" and "failed" are recognised; every other word (and no word) means sent, which
// is what the service's own messages carry by leaving the key out.
DeliveryState deliveryStateFromName(std::string_view name);

} // namespace tavelin
