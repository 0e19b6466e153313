#include "state/app_state.h"

namespace tavelin {

// The messenger's start (cached snapshot, chats, contacts, calls, realtime channel) belongs
// to the store; until it lands, a session starts with empty lists.
QCoro::Task<> AppState::initializeMessenger()
{
    co_return;
}

} // namespace tavelin
