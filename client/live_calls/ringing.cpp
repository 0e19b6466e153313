/*
 * Derives the wanted ring from AppState on every change and passes it to the Apply callback only
 * when it differs from the last one.
 */
#include "live_calls/ringing.h"

#include "state/app_state.h"

namespace tavelin {

RingKind ringingFor(const AppState& state)
{
    // The incoming call is tested first, so it wins when an own outgoing call is ringing at the
    // same time.
    const CallPtr& incoming = state.incomingCall();
    if (incoming && !incoming->finished())
        return RingKind::Incoming;
    const CallPtr& active = state.activeCall();
    if (active && active->status == QLatin1String("ringing") && active->initiatedBy == state.currentUserId())
        return RingKind::Outgoing;
    return RingKind::None;
}

RingingController::RingingController(AppState& state, Apply apply, QObject* parent)
    : QObject(parent)
    , m_state(&state)
    , m_apply(std::move(apply))
{
    // The direct call picks up a call that was already ringing before the connection existed.
    connect(&state, &AppState::changed, this, &RingingController::update);
    update();
}

RingingController::~RingingController()
{
    if (m_current != RingKind::None && m_apply)
        m_apply(RingKind::None);
}

void RingingController::update()
{
    const RingKind next = m_state ? ringingFor(*m_state) : RingKind::None;
    if (next == m_current)
        return;
    // Stored before the callback runs, so an update() triggered from inside it sees the new value
    // and does not apply it twice.
    m_current = next;
    if (m_apply)
        m_apply(next);
}

} // namespace tavelin
