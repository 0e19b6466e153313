#pragma once

#include "live_messenger/identity_list_model.h"

#include <QTimer>

namespace tavelin {

// An IdentityListModel that follows one list of AppState. Store changes mark it stale and it
// re-reads the list once on the next turn of the event loop, so a burst of events (a
// thousand messages arriving at once) costs one difference, not one per event.
template <typename Record>
class StoreListModel : public IdentityListModel<Record> {
public:
    using Item = typename IdentityListModel<Record>::Item;
    using KeyFunction = typename IdentityListModel<Record>::KeyFunction;

    explicit StoreListModel(KeyFunction key, QObject* parent = nullptr)
        : IdentityListModel<Record>(std::move(key), parent)
    {
        m_pending.setSingleShot(true);
        m_pending.setInterval(0);
        QObject::connect(&m_pending, &QTimer::timeout, this, [this] { refresh(); });
    }

    // Re-reads the list now; whatever was pending is covered.
    void refresh()
    {
        m_pending.stop();
        this->setItems(currentItems());
    }

    bool refreshPending() const { return m_pending.isActive(); }

protected:
    virtual std::vector<Item> currentItems() const = 0;

    void markStale()
    {
        if (!m_pending.isActive())
            m_pending.start();
    }

private:
    QTimer m_pending;
};

} // namespace tavelin
