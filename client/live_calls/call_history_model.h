#pragma once

#include "live_messenger/messenger_format.h"
#include "live_messenger/store_list_model.h"
#include "state/app_state.h"

#include <QPointer>
#include <QSet>

#include <functional>

namespace tavelin {

// The call history: one row per call of AppState's calls, in that order, updated by rows as
// the list changes. A row can call back only when its chat is in the main chat list (archived
// chats and chats that are gone cannot), which it re-checks whenever the chat list changes.
class CallHistoryModel final : public StoreListModel<CallModel> {
    Q_OBJECT
public:
    enum Roles {
        CallIdRole = Qt::UserRole + 1, // QString
        ChatIdRole,                    // QString
        TitleRole,                     // QString: titleFor the signed-in user
        AvatarUrlRole,                 // QString, empty when none
        SubtitleRole,                  // QString: direction · status · time
        KindRole,                      // QString: "audio" or "video"
        VideoRole,                     // bool
        StatusRole,                    // QString: the service's status
        OutgoingRole,                  // bool: the signed-in user started it
        WhenRole,                      // QString: "09:05" today, "07.03.2025" before
        CanCallBackRole,               // bool: the call's chat is in the main chat list
    };
    Q_ENUM(Roles)

    explicit CallHistoryModel(AppState& state, QObject* parent = nullptr);

    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // The moment and calendar the times are written against; tests fix it.
    void setClock(std::function<LocalClock()> clock);
    // The day may have changed: re-reports every row's time.
    void refreshTimes();

private:
    std::vector<Item> currentItems() const override;
    void takeChatIds();
    LocalClock clock() const { return m_clock ? m_clock() : LocalClock::system(); }

    QPointer<AppState> m_state;
    QSet<QString> m_chatIds; // the main chat list, as last reported to the rows
    std::function<LocalClock()> m_clock;
};

} // namespace tavelin
