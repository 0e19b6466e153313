#include "push_notifications/push_messaging.h"

#include <QRandomGenerator>
#include <algorithm>
#include <array>
#include <utility>

namespace tavelin {

namespace {

class NoSubscription final : public PushSubscription {};

QString randomToken() {
    // 32 random bytes, URL-safe Base64, as push services hand out opaque tokens.
    std::array<quint32, 8> words{};
    QRandomGenerator::system()->fillRange(words.data(), words.size());
    const QByteArray bytes(reinterpret_cast<const char*>(words.data()), sizeof(words));
    return QString::fromLatin1(
        bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

} // namespace

// --- No push messaging ---

QString NoPushMessaging::platformName() const {
    return QStringLiteral("desktop");
}

QCoro::Task<> NoPushMessaging::initialize() {
    co_return;
}

QCoro::Task<std::optional<QString>> NoPushMessaging::token() {
    co_return std::nullopt;
}

std::unique_ptr<PushSubscription> NoPushMessaging::onTokenRefresh(std::function<void(QString)>) {
    return std::make_unique<NoSubscription>();
}

std::unique_ptr<PushSubscription> NoPushMessaging::onOpened(std::function<void(PushData)>) {
    return std::make_unique<NoSubscription>();
}

// --- The local push service ---

// Handlers live in a block shared with their subscriptions, so a subscription may outlive
// the service (or the other way round) without dangling.
struct LocalPushMessaging::Handlers {
    quint64 nextId = 1;
    std::vector<std::pair<quint64, std::function<void(QString)>>> tokenRefresh;
    std::vector<std::pair<quint64, std::function<void(PushData)>>> opened;
};

class LocalPushMessaging::Subscription final : public PushSubscription {
public:
    Subscription(std::weak_ptr<Handlers> handlers, quint64 id)
        : m_handlers(std::move(handlers))
        , m_id(id) {}
    ~Subscription() override {
        const auto handlers = m_handlers.lock();
        if (!handlers)
            return;
        const auto sameId = [this](const auto& entry) { return entry.first == m_id; };
        std::erase_if(handlers->tokenRefresh, sameId);
        std::erase_if(handlers->opened, sameId);
    }

private:
    std::weak_ptr<Handlers> m_handlers;
    quint64 m_id;
};

LocalPushMessaging::LocalPushMessaging(QString platformName)
    : m_platformName(std::move(platformName))
    , m_token(randomToken())
    , m_handlers(std::make_shared<Handlers>()) {}

LocalPushMessaging::~LocalPushMessaging() = default;

QCoro::Task<> LocalPushMessaging::initialize() {
    m_initialized = true;
    co_return;
}

QCoro::Task<std::optional<QString>> LocalPushMessaging::token() {
    // Like a real push service, no token before the service is readied.
    if (!m_initialized)
        co_return std::nullopt;
    co_return std::optional<QString>(m_token); // a copy: an lvalue handed to co_return is moved from
}

std::unique_ptr<PushSubscription> LocalPushMessaging::onTokenRefresh(std::function<void(QString)> handler) {
    const quint64 id = m_handlers->nextId++;
    m_handlers->tokenRefresh.emplace_back(id, std::move(handler));
    return std::make_unique<Subscription>(m_handlers, id);
}

std::unique_ptr<PushSubscription> LocalPushMessaging::onOpened(std::function<void(PushData)> handler) {
    const quint64 id = m_handlers->nextId++;
    m_handlers->opened.emplace_back(id, std::move(handler));
    return std::make_unique<Subscription>(m_handlers, id);
}

std::optional<PushData> LocalPushMessaging::takeLaunchNotification() {
    return std::exchange(m_launch, std::nullopt);
}

void LocalPushMessaging::deliverTap(const PushData& data) {
    // A copy: a handler may cancel subscriptions while this runs.
    const auto handlers = m_handlers->opened;
    for (const auto& entry : handlers)
        entry.second(data);
}

QString LocalPushMessaging::rotateToken() {
    m_token = randomToken();
    const auto handlers = m_handlers->tokenRefresh;
    for (const auto& entry : handlers)
        entry.second(m_token);
    return m_token;
}

int LocalPushMessaging::liveSubscriptions() const {
    return static_cast<int>(m_handlers->tokenRefresh.size() + m_handlers->opened.size());
}

// --- Entry points ---

namespace {

QCoro::Task<> nothingToDo() {
    co_return;
}

} // namespace

// Neither entry point is a coroutine: the service is touched only before anything waits.
QCoro::Task<> initializeFirebaseMessaging(PushMessaging& messaging) {
    if (!messaging.available())
        return nothingToDo();
    return messaging.initialize();
}

QCoro::Task<> firebaseMessagingBackgroundHandler(PushMessaging& messaging, PushData) {
    // initialize() readies the service only when it is not ready yet.
    return initializeFirebaseMessaging(messaging);
}

} // namespace tavelin
