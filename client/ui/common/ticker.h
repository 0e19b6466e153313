#pragma once

#include <QTimer>

#include <functional>
#include <memory>

namespace tavelin {

// A periodic timer behind an interface, so that countdowns can be driven by hand in tests.
class Ticker {
public:
    virtual ~Ticker() = default;
    // Replaces any running schedule.
    virtual void start(int intervalMs, std::function<void()> onTick) = 0;
    virtual void stop() = 0;
    virtual bool active() const = 0;
};

class QtTicker final : public Ticker {
public:
    QtTicker() { QObject::connect(&m_timer, &QTimer::timeout, [this] { if (m_onTick) m_onTick(); }); }
    void start(int intervalMs, std::function<void()> onTick) override
    {
        m_timer.stop();
        m_onTick = std::move(onTick);
        m_timer.start(intervalMs);
    }
    // Keeps the callback: stop() may be called from inside it.
    void stop() override { m_timer.stop(); }
    bool active() const override { return m_timer.isActive(); }

private:
    QTimer m_timer;
    std::function<void()> m_onTick;
};

using TickerFactory = std::function<std::unique_ptr<Ticker>()>;

} // namespace tavelin
