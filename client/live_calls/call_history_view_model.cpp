/*
 * Owns the history model for the current AppState and runs its reloads in the background.
 * Replacing the state replaces the model, and row changes are passed on as count changes. A reload
 * goes through AppState, then refreshes the rows, ends the refreshing flag and last of all reports
 * a failure.
 */
#include "live_calls/call_history_view_model.h"

#include "state/background_task.h"
#include "ui/common/error_text.h"

namespace tavelin {

CallHistoryViewModel::CallHistoryViewModel(QObject* parent)
    : QObject(parent)
{
}

CallHistoryViewModel::~CallHistoryViewModel() = default;

void CallHistoryViewModel::setState(AppState* state)
{
    if (state == m_state)
        return;
    // The old model goes before the new one is built; its connections go with it, so it can no
    // longer report a count.
    m_state = state;
    m_model.reset();
    if (state) {
        m_model = std::make_unique<CallHistoryModel>(*state);
        const auto recount = [this] { Q_EMIT countChanged(); };
        connect(m_model.get(), &QAbstractItemModel::rowsInserted, this, recount);
        connect(m_model.get(), &QAbstractItemModel::rowsRemoved, this, recount);
        connect(m_model.get(), &QAbstractItemModel::modelReset, this, recount);
    }
    Q_EMIT stateChanged();
    Q_EMIT countChanged();
}

void CallHistoryViewModel::refresh()
{
    startInBackground(refreshAsync());
}

void CallHistoryViewModel::refreshTimes()
{
    if (m_model)
        m_model->refreshTimes();
}

QCoro::Task<> CallHistoryViewModel::refreshAsync()
{
    QPointer<AppState> state = m_state;
    if (m_refreshing || !state)
        co_return;
    // The view model may be destroyed while the load waits, so self is checked before any member
    // is touched again.
    QPointer<CallHistoryViewModel> self(this);
    m_refreshing = true;
    Q_EMIT refreshingChanged();
    QString failure;
    bool failed = false;
    try {
        co_await state->loadCalls();
    } catch (...) {
        failed = true;
        failure = currentErrorText();
    }
    if (!self)
        co_return;
    // The rows follow at once, not on the next turn, so the list and the spinner change together.
    if (m_model)
        m_model->refresh();
    m_refreshing = false;
    Q_EMIT refreshingChanged();
    if (failed)
        Q_EMIT notice(failure);
}

} // namespace tavelin
