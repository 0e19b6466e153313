#include "push_notifications/push_notifications.h"

#include "state/background_task.h"

#include <QPointer>
#include <exception>
#include <utility>

namespace tavelin {

PushNotifications::PushNotifications(std::unique_ptr<PushMessaging> messaging, QObject* parent)
    : QObject(parent)
    , m_messaging(messaging ? std::move(messaging) : std::make_unique<NoPushMessaging>()) {}

PushNotifications::~PushNotifications() = default;

QCoro::Task<> PushNotifications::activate(RegisterCall registerDevice) {
    if (!m_messaging->available())
        co_return;

    // A messenger restart activates again: the new subscriptions replace the old ones.
    _cancelSubscriptions();
    m_registerDevice = std::move(registerDevice);
    if (auto launch = m_messaging->takeLaunchNotification())
        m_pendingOpen = std::move(*launch);

    QPointer<PushNotifications> self(this);
    m_openedSubscription = m_messaging->onOpened([self](PushData data) {
        if (self)
            Q_EMIT self->opened(data);
    });
    m_tokenRefresh = m_messaging->onTokenRefresh([self](QString token) {
        if (self && self->m_registerDevice)
            startInBackground(self->_register(std::move(token))); // a failure is dropped, as at the start
    });

    auto asking = m_messaging->token();
    const std::optional<QString> token = co_await std::move(asking);
    if (!self || !token || token->isEmpty())
        co_return;
    auto registering = _register(*token);
    try {
        co_await std::move(registering);
    } catch (...) {
        // Background work reports nothing; the messenger start goes on.
    }
}

QCoro::Task<> PushNotifications::_register(QString token) {
    // Remembered before the call: even a registration whose answer got lost is undone at sign-out.
    m_pushToken = token;
    const RegisterCall call = m_registerDevice;
    co_await call(std::move(token), m_messaging->platformName());
}

QCoro::Task<> PushNotifications::deactivate(UnregisterCall unregisterDevice) {
    _cancelSubscriptions();
    m_registerDevice = nullptr;
    m_pendingOpen.reset();
    const std::optional<QString> token = std::exchange(m_pushToken, std::nullopt);
    if (!token)
        co_return;
    try {
        co_await unregisterDevice(*token);
    } catch (...) {
        // Sign-out goes on whatever the service answers.
    }
}

std::optional<PushData> PushNotifications::takePendingOpen() {
    return std::exchange(m_pendingOpen, std::nullopt);
}

void PushNotifications::_cancelSubscriptions() {
    m_tokenRefresh.reset();
    m_openedSubscription.reset();
}

} // namespace tavelin
