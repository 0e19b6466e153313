/*
 * Leads the user into a call page and back, and derives the call banner from AppState. Starting,
 * answering and resuming share _enter, which moves the phase from waiting to Opening and emits
 * openCallPage. The page's owner then calls pageOpened, after which the route watches both the
 * page's destruction and the call's end. Every AppState change recomputes the banner and checks
 * whether the open page's call is over.
 */
#include "live_calls/call_route.h"

#include "live_calls/call_texts.h"
#include "state/background_task.h"
#include "ui/common/error_text.h"

namespace tavelin {

namespace {

// Looks at the active and incoming calls before the list, since either may be absent from calls().
// Null means that the state no longer knows the call.
CallPtr findCall(const AppState& state, const QString& callId)
{
    if (state.activeCall() && state.activeCall()->id == callId)
        return state.activeCall();
    if (state.incomingCall() && state.incomingCall()->id == callId)
        return state.incomingCall();
    for (const CallPtr& call : state.calls()) {
        if (call->id == callId)
            return call;
    }
    return nullptr;
}

} // namespace

CallRoute::CallRoute(QObject* parent)
    : QObject(parent)
{
}

CallRoute::~CallRoute()
{
    if (m_state)
        QObject::disconnect(m_listener);
}

void CallRoute::setState(AppState* state)
{
    if (state == m_state)
        return;
    // Without this the old state would go on driving the banner through _stateChanged.
    if (m_state)
        QObject::disconnect(m_listener);
    m_state = state;
    if (state)
        m_listener = connect(state, &AppState::changed, this, &CallRoute::_stateChanged);
    Q_EMIT stateChanged();
    // Run for a null state too: the banner is emptied, and an open page is asked to close because
    // its call can no longer be found.
    _stateChanged();
}

void CallRoute::_stateChanged()
{
    _updateBanner();
    _closeIfFinished();
}

void CallRoute::_updateBanner()
{
    QString banner;
    QString callId;
    QString title;
    QString text;
    QString avatarUrl;
    bool video = false;
    if (m_state) {
        const QString me = m_state->currentUserId();
        // The incoming call takes the place of the active one: never both banners.
        if (const CallPtr& incoming = m_state->incomingCall()) {
            banner = QStringLiteral("incoming");
            text = incomingCallLabel(*incoming);
        } else if (m_state->activeCall()) {
            banner = QStringLiteral("active");
            text = activeCallLabel(*m_state->activeCall(), me);
        }
        // Chosen in the same order as the banner above, so the id, title and picture belong to the
        // call that the text describes.
        const CallPtr& shown = m_state->incomingCall() ? m_state->incomingCall() : m_state->activeCall();
        if (shown) {
            callId = shown->id;
            title = shown->titleFor(me);
            avatarUrl = shown->avatarFor(me).value_or(QString());
            video = isVideoCall(*shown);
        }
    }
    // AppState::changed fires for much that has nothing to do with calls; comparing every field
    // keeps bannerChanged to real differences.
    if (banner == m_banner && callId == m_bannerCallId && title == m_bannerTitle && text == m_bannerText
        && avatarUrl == m_bannerAvatarUrl && video == m_bannerVideo)
        return;
    m_banner = banner;
    m_bannerCallId = callId;
    m_bannerTitle = title;
    m_bannerText = text;
    m_bannerAvatarUrl = avatarUrl;
    m_bannerVideo = video;
    Q_EMIT bannerChanged();
}

void CallRoute::_closeIfFinished()
{
    // Only a page reported open can be asked to close, and only once, however many state changes
    // follow. A call that ends during Opening is caught by the check in pageOpened.
    if (m_phase != Phase::Open || m_closeAsked)
        return;
    // A call that is gone from every list (a sign-out emptied them) is over as well.
    const CallPtr call = m_state ? findCall(*m_state, m_pageCallId) : nullptr;
    if (call && !call->finished())
        return;
    m_closeAsked = true;
    Q_EMIT closeCallPage(m_page.data(), m_pageCallId);
}

void CallRoute::_setPhase(Phase phase, QString callId)
{
    // Both values share phaseChanged, so they are compared and stored together before the signal.
    // Going from Answering to Opening with the same id still counts as a change.
    if (phase == m_phase && callId == m_pageCallId)
        return;
    m_phase = phase;
    m_pageCallId = std::move(callId);
    Q_EMIT phaseChanged();
}

void CallRoute::startLiveCall(const QString& chatId, bool video)
{
    startInBackground(startLiveCallAsync(chatId, video));
}

void CallRoute::answer(const QString& callId)
{
    startInBackground(answerAsync(callId));
}

void CallRoute::resume(const QString& callId)
{
    startInBackground(resumeAsync(callId));
}

void CallRoute::decline(const QString& callId)
{
    startInBackground(declineAsync(callId));
}

void CallRoute::hangUp(const QString& callId)
{
    startInBackground(hangUpAsync(callId));
}

QCoro::Task<> CallRoute::startLiveCallAsync(QString chatId, bool video)
{
    return _enter(Way::Start, std::move(chatId), video);
}

QCoro::Task<> CallRoute::answerAsync(QString callId)
{
    return _enter(Way::Answer, std::move(callId), false);
}

QCoro::Task<> CallRoute::resumeAsync(QString callId)
{
    return _enter(Way::Resume, std::move(callId), false);
}

QCoro::Task<> CallRoute::declineAsync(QString callId)
{
    QPointer<AppState> state = m_state;
    if (!state || callId.isEmpty())
        co_return;
    // The banner stays until the state changes; a failed decline shows nothing.
    try {
        co_await state->declineCall(callId);
    } catch (...) {
    }
}

// As with declining, a failure is dropped here, and the banner keeps following the state.
QCoro::Task<> CallRoute::hangUpAsync(QString callId)
{
    QPointer<AppState> state = m_state;
    if (!state || callId.isEmpty())
        co_return;
    try {
        co_await state->endCall(callId);
    } catch (...) {
    }
}

// The id is a chat id for Start and a call id for the other ways. Parameters are taken by value
// because the coroutine outlives the caller's references.
QCoro::Task<> CallRoute::_enter(Way way, QString id, bool video)
{
    // One way at a time: a second tap while the first waits would start or answer twice.
    QPointer<AppState> state = m_state;
    if (busy() || !state || id.isEmpty())
        co_return;
    QPointer<CallRoute> self(this);
    const Phase waiting = way == Way::Start ? Phase::Starting : way == Way::Answer ? Phase::Answering : Phase::Resuming;
    // A call being started has no id yet, so pageCallId stays empty until the service returns the
    // call; an answered or resumed one shows its id at once.
    _setPhase(waiting, way == Way::Start ? QString() : id);

    std::optional<CallModel> call;
    QString failure;
    try {
        if (way == Way::Start) {
            const QString kind = video ? QStringLiteral("video") : QStringLiteral("audio");
            auto starting = state->startCall(id, kind);
            call = co_await std::move(starting);
        } else {
            auto answering = state->answerCall(id);
            call = co_await std::move(answering);
        }
    } catch (...) {
        failure = currentErrorText();
    }
    // The screen that asked is gone: the call goes on (its banner leads to it), no page opens.
    if (!self)
        co_return;
    // An exception leaves call empty, and the route returns to Idle before the notice, so whoever
    // handles the notice can already try again.
    if (!call) {
        _setPhase(Phase::Idle, QString());
        Q_EMIT notice(failure);
        co_return;
    }
    _setPhase(Phase::Opening, call->id);
    Q_EMIT openCallPage(call->id);
}

void CallRoute::pageOpened(QObject* page, const QString& callId)
{
    if (!page)
        return;
    // A newly reported page replaces the followed one, whose later destruction must not reset the
    // phase.
    if (m_page)
        disconnect(m_page, &QObject::destroyed, this, nullptr);
    m_page = page;
    m_closeAsked = false;
    connect(page, &QObject::destroyed, this, [this, page] { _pageGone(page); });
    _setPhase(Phase::Open, callId);
    // The call may have finished between the request for the page and its opening, with no further
    // state change to reveal it.
    _closeIfFinished();
}

void CallRoute::_pageGone(QObject* page)
{
    // Only the page that the route follows: an older one closing late changes nothing.
    if (m_page && m_page.data() != page)
        return;
    m_page = nullptr;
    m_closeAsked = false;
    if (m_phase == Phase::Open || m_phase == Phase::Opening)
        _setPhase(Phase::Idle, QString());
}

} // namespace tavelin
