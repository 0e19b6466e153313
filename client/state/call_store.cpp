#include "state/app_state.h"

#include "state/store_support.h"

#include <algorithm>

// Calls as the service reports them, so that the messenger start, the resynchronisation and
// the realtime events have somewhere to put them. Call signalling (starting, answering,
// protected signals) builds on these.

namespace tavelin {

namespace {

constexpr size_t kPendingSignalLimit = 100;

const CallParticipant* ownEntry(const CallModel& call, const QString& userId)
{
    const auto it = std::find_if(call.participants.begin(), call.participants.end(),
                                 [&](const CallParticipant& participant) { return participant.userId == userId; });
    return it == call.participants.end() ? nullptr : &*it;
}

} // namespace

QCoro::Task<> AppState::loadCalls()
{
    const std::optional<Json> answer = co_await request(QStringLiteral("GET"), QStringLiteral("/calls?limit=100"));
    if (!answer || !answer->is_array())
        throw ApiFailure(store::unexpectedAnswerText());
    std::vector<CallPtr> calls;
    for (const Json& element : *answer)
        calls.push_back(std::make_shared<const CallModel>(CallModel::fromJson(element)));
    m_calls = std::move(calls);

    m_incomingCall.reset();
    m_activeCall.reset();
    const QString me = currentUserId();
    for (const CallPtr& call : m_calls) {
        if (call->finished())
            continue;
        const CallParticipant* own = ownEntry(*call, me);
        if (!own)
            continue;
        if (own->state == QLatin1String("joined") && !m_activeCall)
            m_activeCall = call;
        else if (own->state == QLatin1String("invited") && !m_incomingCall)
            m_incomingCall = call;
    }
    Q_EMIT callsChanged();
    notifyListeners();
}

void AppState::_upsertCall(CallModel call)
{
    auto record = std::make_shared<const CallModel>(std::move(call));
    std::erase_if(m_calls, [&](const CallPtr& existing) { return existing->id == record->id; });
    m_calls.insert(m_calls.begin(), record);
    std::stable_sort(m_calls.begin(), m_calls.end(),
                     [](const CallPtr& a, const CallPtr& b) { return a->createdAt > b->createdAt; });
}

void AppState::_applyCallEvent(CallModel call)
{
    _upsertCall(call);
    const CallPtr record = *std::find_if(m_calls.begin(), m_calls.end(),
                                         [&](const CallPtr& existing) { return existing->id == call.id; });
    const QString me = currentUserId();
    const CallParticipant* own = ownEntry(call, me);
    const bool gone = own && (own->state == QLatin1String("declined") || own->state == QLatin1String("left"));
    if (!call.finished() && !gone) {
        if (own && own->state == QLatin1String("joined")) {
            m_activeCall = record;
            if (m_incomingCall && m_incomingCall->id == call.id)
                m_incomingCall.reset();
        } else if (call.initiatedBy != me) {
            m_incomingCall = record;
        }
    } else {
        if (m_incomingCall && m_incomingCall->id == call.id)
            m_incomingCall.reset();
        if (m_activeCall && m_activeCall->id == call.id)
            m_activeCall.reset();
    }
    Q_EMIT callsChanged();
    notifyListeners();
}

QCoro::Task<> AppState::_receiveProtectedCallSignal(Json event)
{
    // Kept for the call session to take; decryption of protected signals comes with call
    // signalling.
    m_pendingCallSignals.push_back(std::move(event));
    if (m_pendingCallSignals.size() > kPendingSignalLimit)
        m_pendingCallSignals.erase(m_pendingCallSignals.begin());
    co_return;
}

} // namespace tavelin
