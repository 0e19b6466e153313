#pragma once

#include <QCoro/QCoroTask>
#include <QMap>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tavelin {

// The data a push notification carries: texts under texts (the shell reads "chatId").
using PushData = QMap<QString, QString>;

// A live subscription to one kind of push-service event; destroying it cancels it.
class PushSubscription {
public:
    virtual ~PushSubscription() = default;
};

// The operating system's push messaging service, as the bridge uses it: a token for this
// device, the events of a new token and of a tapped notification, and the notification that
// launched the application.
class PushMessaging {
public:
    virtual ~PushMessaging() = default;

    // Whether this platform has push messaging at all.
    virtual bool available() const = 0;
    // The platform name the chat service is told at registration.
    virtual QString platformName() const = 0;
    // Readies the service once per process and installs the background message handler.
    virtual QCoro::Task<> initialize() = 0;
    // This device's current token; none while the service cannot issue one.
    virtual QCoro::Task<std::optional<QString>> token() = 0;
    virtual std::unique_ptr<PushSubscription> onTokenRefresh(std::function<void(QString token)> handler) = 0;
    virtual std::unique_ptr<PushSubscription> onOpened(std::function<void(PushData data)> handler) = 0;
    // The data of the notification whose tap launched the application, handed out once.
    virtual std::optional<PushData> takeLaunchNotification() = 0;
};

// Platforms without push messaging (the desktop systems): nothing to register, nothing arrives.
class NoPushMessaging final : public PushMessaging {
public:
    bool available() const override { return false; }
    QString platformName() const override;
    QCoro::Task<> initialize() override;
    QCoro::Task<std::optional<QString>> token() override;
    std::unique_ptr<PushSubscription> onTokenRefresh(std::function<void(QString)> handler) override;
    std::unique_ptr<PushSubscription> onOpened(std::function<void(PushData)> handler) override;
    std::optional<PushData> takeLaunchNotification() override { return std::nullopt; }
};

// A push service of this process for development and tests on machines without one: it issues
// a random token per device, and the notifications "delivered" to it through deliverTap() or
// setLaunchNotification() reach the bridge exactly as a platform's taps would.
class LocalPushMessaging final : public PushMessaging {
public:
    explicit LocalPushMessaging(QString platformName = QStringLiteral("desktop"));
    ~LocalPushMessaging() override;

    bool available() const override { return true; }
    QString platformName() const override { return m_platformName; }
    QCoro::Task<> initialize() override;
    QCoro::Task<std::optional<QString>> token() override;
    std::unique_ptr<PushSubscription> onTokenRefresh(std::function<void(QString)> handler) override;
    std::unique_ptr<PushSubscription> onOpened(std::function<void(PushData)> handler) override;
    std::optional<PushData> takeLaunchNotification() override;

    bool initialized() const { return m_initialized; }
    // The user tapped a notification while the application runs.
    void deliverTap(const PushData& data);
    // The application was launched by tapping this notification.
    void setLaunchNotification(PushData data) { m_launch = std::move(data); }
    // The service replaced this device's token, as push services do from time to time.
    QString rotateToken();
    // Subscriptions that are still live, of both kinds.
    int liveSubscriptions() const;

private:
    struct Handlers;
    class Subscription;

    QString m_platformName;
    QString m_token;
    bool m_initialized = false;
    std::optional<PushData> m_launch;
    std::shared_ptr<Handlers> m_handlers;
};

// Readies the platform's push service before AppState exists; does nothing without one.
QCoro::Task<> initializeFirebaseMessaging(PushMessaging& messaging);

// What the push service runs for a message that arrives in the background: it only makes sure
// the service is readied, and leaves the message to the system.
QCoro::Task<> firebaseMessagingBackgroundHandler(PushMessaging& messaging, PushData message);

} // namespace tavelin
