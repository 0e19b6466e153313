#pragma once

#include "models/call_model.h"

#include <QString>

namespace tavelin {

// The participant whose id sorts first makes the offer: ids compare by their UTF-16 code units.
bool offersTo(const QString& ownId, const QString& otherId);

// The status line of the call screen: "Вызов…" while it rings, "Соединение…" until it is
// answered, then the time since the answer.
QString callStatusText(const CallModel& call, Instant now);

// Whole seconds as "mm:ss", or "hh:mm:ss" from one hour on; clamped to 0 … 99:59:59.
QString callDurationText(qint64 seconds);

} // namespace tavelin
