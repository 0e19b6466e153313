#pragma once

#include "quen_service/quen_channel.h"
#include "quen_service/quen_packet.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QSettings>

#include <functional>
#include <memory>
#include <vector>

namespace tavelin {

// The client's side of the nearby-device relay: packets for direct messages that could not
// reach the server wait here (at most 500, for 72 hours) and are handed to the native relay.
class QuenService : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool available READ available NOTIFY changed)
    Q_PROPERTY(bool enabled READ enabled NOTIFY changed)
    Q_PROPERTY(int peerCount READ peerCount NOTIFY changed)
    Q_PROPERTY(int outboxSize READ outboxSize NOTIFY changed)

public:
    static constexpr int maxOutbox = 500;
    static constexpr const char* outboxKey = "quen.outbox.v2";
    static constexpr const char* enabledKey = "quen.enabled";

    using Clock = std::function<QDateTime()>;

    explicit QuenService(std::unique_ptr<QuenChannel> channel = std::make_unique<UnavailableQuenChannel>(),
                         QObject* parent = nullptr);
    ~QuenService() override;

    QCoro::Task<> initialize(QString displayName);
    QCoro::Task<> setEnabled();
    QCoro::Task<bool> send(nlohmann::ordered_json payload);
    QCoro::Task<> flush();

    // Sets the preference store the outbox persists to and restores the outbox saved there;
    // damaged or expired entries are dropped.
    void restoreOutbox(QSettings* preferences);

    const std::vector<QuenPacket>& outbox() const { return m_outbox; }
    const QString& displayName() const { return m_displayName; }
    bool initialized() const { return m_initialized; }
    bool available() const { return m_channel->available(); }
    bool enabled() const { return m_enabled; }
    void setEnabledFlag(bool enabled);
    int peerCount() const { return m_peerCount; }
    void setPeerCount(int peerCount);
    int outboxSize() const { return static_cast<int>(m_outbox.size()); }

    void setClock(Clock clock) { m_clock = std::move(clock); }

Q_SIGNALS:
    void changed();

private:
    void _enqueue(QuenPacket packet);
    void _discardExpired();
    QCoro::Task<> _persistOutbox();
    QCoro::Task<bool> _sendPacket(QuenPacket packet);
    bool holds(const QString& id) const;
    QDateTime now() const { return m_clock(); }

    std::unique_ptr<QuenChannel> m_channel;
    std::vector<QuenPacket> m_outbox; // oldest first
    QString m_displayName;
    bool m_initialized = false;
    bool m_enabled = false;
    int m_peerCount = 0;
    QPointer<QSettings> m_preferences;
    Clock m_clock;
};

} // namespace tavelin
