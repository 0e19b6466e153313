#pragma once

#include "live_calls/call_history_model.h"
#include "state/app_state.h"

#include <QAbstractItemModel>
#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace tavelin {

// The calls section: the history rows (CallHistoryModel) and its refresh, which reloads the
// calls from the service (pull-to-refresh, the refresh button, F5).
//
//     CallHistoryViewModel { id: history; state: root.state }
//     ListView { model: history.model }
//     history.refresh()
class CallHistoryViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(tavelin::AppState* state READ state WRITE setState NOTIFY stateChanged)
    Q_PROPERTY(QAbstractItemModel* model READ model NOTIFY stateChanged)
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    Q_PROPERTY(bool refreshing READ refreshing NOTIFY refreshingChanged)

public:
    explicit CallHistoryViewModel(QObject* parent = nullptr);
    ~CallHistoryViewModel() override;

    AppState* state() const { return m_state; }
    void setState(AppState* state);
    QAbstractItemModel* model() const { return m_model.get(); }
    CallHistoryModel* historyModel() const { return m_model.get(); }
    int count() const { return m_model ? m_model->rowCount() : 0; }
    bool refreshing() const { return m_refreshing; }

    // Reloads the calls; a second refresh while one runs is the same one. A failure is
    // reported by notice.
    Q_INVOKABLE void refresh();
    QCoro::Task<> refreshAsync();
    // The day may have turned: rows re-read their times.
    Q_INVOKABLE void refreshTimes();

Q_SIGNALS:
    void stateChanged();
    void countChanged();
    void refreshingChanged();
    void notice(const QString& text);

private:
    QPointer<AppState> m_state;
    std::unique_ptr<CallHistoryModel> m_model;
    bool m_refreshing = false;
};

} // namespace tavelin
