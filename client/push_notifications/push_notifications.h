#pragma once

#include "push_notifications/push_messaging.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace tavelin {

// The bridge between the platform's push service and the chat service: it registers this
// device when the messenger starts, reports the notifications the user taps, and unregisters
// at sign-out. Where the platform has no push messaging it does nothing.
class PushNotifications : public QObject {
    Q_OBJECT

public:
    // POST /push/devices with the token and the platform name.
    using RegisterCall = std::function<QCoro::Task<>(QString token, QString platform)>;
    // DELETE /push/devices/<token>.
    using UnregisterCall = std::function<QCoro::Task<>(QString token)>;

    explicit PushNotifications(std::unique_ptr<PushMessaging> messaging = std::make_unique<NoPushMessaging>(),
                               QObject* parent = nullptr);
    ~PushNotifications() override;

    // Run at the end of every messenger start. A failing registration is not an error of the
    // start: it is dropped, and the bridge stays subscribed.
    QCoro::Task<> activate(RegisterCall registerDevice);
    // Run first at sign-out; a failing unregistration is ignored.
    QCoro::Task<> deactivate(UnregisterCall unregisterDevice);

    // The data of the notification that launched the application, once; none afterwards.
    std::optional<PushData> takePendingOpen();

    // The token registered with the chat service; none before activation and after sign-out.
    const std::optional<QString>& pushToken() const { return m_pushToken; }
    bool subscribed() const { return m_tokenRefresh != nullptr || m_openedSubscription != nullptr; }
    PushMessaging& messaging() const { return *m_messaging; }

Q_SIGNALS:
    // A broadcast stream: the data of every notification the user taps, to the receivers
    // connected at the time.
    void opened(const tavelin::PushData& data);

private:
    void _cancelSubscriptions();
    QCoro::Task<> _register(QString token);

    std::unique_ptr<PushMessaging> m_messaging;
    std::unique_ptr<PushSubscription> m_tokenRefresh;
    std::unique_ptr<PushSubscription> m_openedSubscription;
    std::optional<QString> m_pushToken;
    std::optional<PushData> m_pendingOpen;
    RegisterCall m_registerDevice;
};

} // namespace tavelin
