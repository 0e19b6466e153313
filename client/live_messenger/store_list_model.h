#pragma once

#include "live_messenger/identity_list_model.h"

#include <QTimer>

#include <algorithm>

namespace tavelin {

// An IdentityListModel that follows one list of AppState. Store changes mark it stale and it
// re-reads the list once on the next turn of the event loop, so a burst of events (a
// thousand messages arriving at once) costs one difference, not one per event. With paced
// reorders on, a difference that would move many rows at once is applied over a few frames,
// the first rows first, so that a view builds only a few delegates in each.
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
        QObject::connect(&m_pending, &QTimer::timeout, this, [this] { refreshPaced(); });
        m_nextSlice.setSingleShot(true);
        m_nextSlice.setInterval(kSliceInterval);
        QObject::connect(&m_nextSlice, &QTimer::timeout, this, [this] { refreshPaced(); });
    }

    // Re-reads the list now, whole; whatever was pending is covered.
    void refresh()
    {
        m_pending.stop();
        m_nextSlice.stop();
        m_slices = 0;
        this->setItems(currentItems());
    }

    // True until the rows are the store's list (a re-read or the rest of a paced reorder is due).
    bool refreshPending() const { return m_pending.isActive() || m_nextSlice.isActive(); }

protected:
    virtual std::vector<Item> currentItems() const = 0;

    void markStale()
    {
        // The next slice of a paced reorder re-reads the list anyway.
        if (!m_pending.isActive() && !m_nextSlice.isActive())
            m_pending.start();
    }

    void setPacedReorders(bool paced) { m_paced = paced; }

private:
    // About a frame between slices, so that each is laid out on its own.
    static constexpr int kSliceInterval = 16;
    // Moves and insertions a difference may take at once before it is paced.
    static constexpr int kWholeAtOnce = 16;

    // Moves and insertions in one slice: a few for the first twenty rows (those on screen,
    // mostly), then doubling up to 128, so that a reorder of 500 rows takes about a dozen slices.
    static int sliceBudget(int slice) { return slice < 5 ? 4 : std::min(128, 4 << (slice - 4)); }

    void refreshPaced()
    {
        m_pending.stop();
        m_nextSlice.stop();
        std::vector<Item> next = currentItems();
        std::vector<Item> slice;
        // A reorder of a few rows (one chat's new message) is applied whole, as without pacing.
        const bool large = m_paced && (m_slices > 0 || this->sliceTowards(next, kWholeAtOnce, slice));
        if (!large || !this->sliceTowards(next, sliceBudget(m_slices), slice)) {
            m_slices = 0;
            this->setItems(std::move(next));
            return;
        }
        ++m_slices;
        this->setItems(std::move(slice));
        m_nextSlice.start();
    }

    QTimer m_pending;
    QTimer m_nextSlice;
    bool m_paced = false;
    int m_slices = 0; // slices of the reorder under way
};

} // namespace tavelin
