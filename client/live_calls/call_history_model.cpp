/*
 * Presents the calls held by AppState as list rows and works out each cell when a view asks for
 * it. Changes to the calls mark the rows stale, while changes to the chats only re-check who can
 * be called back. Texts that mention time depend on the clock, so they are re-reported separately
 * from the calls themselves.
 */
#include "live_calls/call_history_model.h"

#include "live_calls/call_texts.h"

namespace tavelin {

namespace {

QSet<QString> chatIdsOf(const AppState& state)
{
    QSet<QString> ids;
    ids.reserve(static_cast<qsizetype>(state.chats().size()));
    for (const ChatPtr& chat : state.chats())
        ids.insert(chat->id);
    return ids;
}

} // namespace

CallHistoryModel::CallHistoryModel(AppState& state, QObject* parent)
    : StoreListModel<CallModel>([](const CallModel& call) { return call.id; }, parent)
    , m_state(&state)
{
    connect(&state, &AppState::callsChanged, this, [this] { markStale(); });
    connect(&state, &AppState::chatsChanged, this, [this] { takeChatIds(); });
    // Taken before the first refresh, so that rows are never answered from an empty chat set.
    m_chatIds = chatIdsOf(state);
    refresh();
}

void CallHistoryModel::setClock(std::function<LocalClock()> clock)
{
    m_clock = std::move(clock);
    refreshTimes();
}

void CallHistoryModel::refreshTimes()
{
    // An empty model has no last row to name: index(rowCount() - 1) would be index(-1). Only the
    // two roles that read clock() are reported.
    if (rowCount() > 0)
        Q_EMIT dataChanged(index(0), index(rowCount() - 1), {SubtitleRole, WhenRole});
}

void CallHistoryModel::takeChatIds()
{
    if (!m_state)
        return;
    QSet<QString> next = chatIdsOf(*m_state);
    if (next == m_chatIds)
        return;
    // After the swap m_chatIds is the new set and next the old one, so data() already answers with
    // the new set when a row is reported. Going from {a, b} to {b, c}, a call in chat a is
    // reported (false against true), while calls in b or in an unknown d are not.
    std::swap(m_chatIds, next);
    for (int row = 0; row < rowCount(); ++row) {
        const QString& chatId = itemAt(row)->chatId;
        if (m_chatIds.contains(chatId) != next.contains(chatId))
            Q_EMIT dataChanged(index(row), index(row), {CanCallBackRole});
    }
}

std::vector<CallHistoryModel::Item> CallHistoryModel::currentItems() const
{
    // Once the AppState is destroyed the QPointer is null and the list is empty.
    return m_state ? m_state->calls() : std::vector<Item>{};
}

QVariant CallHistoryModel::data(const QModelIndex& index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const CallModel& call = *itemAt(index.row());
    const QString me = m_state ? m_state->currentUserId() : QString();
    switch (role) {
    case Qt::DisplayRole:
    case TitleRole:
        return call.titleFor(me);
    case CallIdRole:
        return call.id;
    case ChatIdRole:
        return call.chatId;
    case AvatarUrlRole:
        return call.avatarFor(me).value_or(QString());
    case SubtitleRole:
        return callHistorySubtitle(call, me, clock());
    case KindRole:
        return call.kind;
    case VideoRole:
        return isVideoCall(call);
    case StatusRole:
        return call.status;
    case OutgoingRole:
        return call.initiatedBy == me;
    case WhenRole:
        return _when(call.createdAt, clock());
    case CanCallBackRole:
        // Answered from the kept set, not from the live chat list, so the value changes only
        // together with the signal from takeChatIds.
        return m_chatIds.contains(call.chatId);
    default:
        return {};
    }
}

QHash<int, QByteArray> CallHistoryModel::roleNames() const
{
    return {
        {CallIdRole, "callId"},     {ChatIdRole, "chatId"}, {TitleRole, "title"},
        {AvatarUrlRole, "avatarUrl"}, {SubtitleRole, "subtitle"}, {KindRole, "kind"},
        {VideoRole, "video"},       {StatusRole, "status"}, {OutgoingRole, "outgoing"},
        {WhenRole, "when"},         {CanCallBackRole, "canCallBack"},
    };
}

} // namespace tavelin
