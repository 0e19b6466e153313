#pragma once

// The texts that the call banners and the call history show for a call, shared so that a
// banner and a history row describe the same call the same way. Pure functions.

#include "live_messenger/messenger_format.h"
#include "models/call_model.h"

#include <QString>

namespace tavelin {

// A call's time in the history: "09:05" when it was made today (local time), otherwise
// "07.03.2025".
QString _when(Instant createdAt, const LocalClock& clock = LocalClock::system());

// "Исходящий" when the signed-in user started the call, else "Входящий".
QString callDirectionLabel(const CallModel& call, const QString& currentUserId);
// "отклонён", "пропущен", "вызов", "идёт", and "завершён" for anything else.
QString callStatusLabel(const QString& status);
// A history row's subtitle: direction · status · time.
QString callHistorySubtitle(const CallModel& call, const QString& currentUserId,
                            const LocalClock& clock = LocalClock::system());

// The incoming banner's line under the title.
QString incomingCallLabel(const CallModel& call);
// The active banner's text: "Идёт звонок · " and the title.
QString activeCallLabel(const CallModel& call, const QString& currentUserId);

bool isVideoCall(const CallModel& call);

} // namespace tavelin
