// E2eeService: the identity key pair and the resolution, loading and storage of chat keys.
#include "e2ee/e2ee_error.h"
#include "e2ee/e2ee_service.h"
#include "e2ee/formats.h"
#include "platform/secret_wipe.h"
#include "platform/secure_store.h"

#include <QScopeGuard>

#include <QThreadPool>
#include <QUrl>

#include <exception>

namespace tavelin {

using namespace tavelin::crypto;

namespace {

// Ids come from the service; percent-encoding leaves every ordinary id as it is and keeps an
// id with "/", "?" or "#" from reaching another endpoint.
QString chatPath(const QString& chatId, const char* tail)
{
    return QStringLiteral("/e2ee/chats/") + QString::fromLatin1(QUrl::toPercentEncoding(chatId)) +
           QLatin1String(tail);
}

std::string utf8(const QString& s)
{
    return s.toStdString();
}

// keyVersion of a current key answer: an integer, or nothing for null / absent.
std::optional<std::int64_t> currentVersion(const Json& answer)
{
    const auto it = answer.find("keyVersion");
    if (it == answer.end() || it->is_null())
        return std::nullopt;
    return e2ee_json::toInteger(*it, "keyVersion");
}

// A key from the store's Base64 text; the text is wiped whether or not it decodes.
SecretKey takeSecretKey(QString& text, const char* field)
{
    const auto wipe = qScopeGuard([&text] { wipeSecret(text); });
    return secretKeyFromBase64(text, field);
}

// Wipes the text once the write that was handed a copy of it has ended.
QCoro::Task<> wipeAfter(QCoro::Task<> writing, std::shared_ptr<QString> text)
{
    const auto wipe = qScopeGuard([text] { wipeSecret(*text); });
    co_await std::move(writing);
}

// Writes a key's Base64 text; this copy of the text is wiped once the store has taken its own.
// Not a coroutine itself: the store and the key are used only before anything waits.
QCoro::Task<> writeSecretKey(SecureStore& store, QString name, const SecretKey& key)
{
    auto text = std::make_shared<QString>(toBase64(key.bytes()));
    auto writing = store.write(std::move(name), *text);
    return wipeAfter(std::move(writing), std::move(text));
}

} // namespace

E2eeService::E2eeService(SecureStore& store) : m_store(store), m_workers(std::make_unique<QThreadPool>()) {}
E2eeService::~E2eeService() = default;

QString E2eeService::_chatKeyName(const QString& userId, const QString& chatId, std::int64_t keyVersion)
{
    return QStringLiteral("e2ee.chat.") + userId + QLatin1Char('.') + chatId + QLatin1Char('.') +
           QString::number(keyVersion);
}

QString E2eeService::_publicKeyName(const QString& userId)
{
    return QStringLiteral("e2ee.identity.") + userId + QStringLiteral(".public");
}

QString E2eeService::_privateKeyName(const QString& userId)
{
    return QStringLiteral("e2ee.identity.") + userId + QStringLiteral(".private");
}

QString E2eeService::cacheKey(const QString& chatId, std::int64_t keyVersion)
{
    return chatId + QLatin1Char(':') + QString::number(keyVersion);
}

QCoro::Task<Json> E2eeService::fetchCurrent(QString chatId, RequestFunction request)
{
    std::optional<Json> answer = co_await request(QStringLiteral("GET"), chatPath(chatId, "/keys/current"),
                                                  std::nullopt, true);
    if (!answer || !answer->is_object())
        throw E2eeError::malformed("keys/current");
    co_return std::move(*answer);
}

QCoro::Task<> E2eeService::initialize(QString userId, RequestFunction request)
{
    m_userId = userId;
    std::optional<QString> privateText = co_await m_store.read(_privateKeyName(userId));
    const std::optional<QString> publicText = co_await m_store.read(_publicKeyName(userId));

    PublicKey publicKey{};
    if (!privateText || !publicText) {
        X25519KeyPair pair = X25519KeyPair::generate();
        publicKey = pair.publicKey();
        const SecretKey privateKey = pair.privateKey();
        if (privateText)
            wipeSecret(*privateText);
        co_await writeSecretKey(m_store, _privateKeyName(userId), privateKey);
        co_await m_store.write(_publicKeyName(userId), toBase64(publicKey));
        m_identity = std::make_unique<X25519KeyPair>(std::move(pair));
    } else {
        const SecretKey privateKey = takeSecretKey(*privateText, "identity private key");
        // The stored public half is what gets published; the halves are not cross-checked.
        publicKey = fromBase64Fixed<kKeySize>(*publicText, "identity public key");
        m_identity = std::make_unique<X25519KeyPair>(X25519KeyPair::fromPrivateKey(privateKey.bytes()));
    }

    Json body = Json::object();
    body["publicKey"] = utf8(toBase64(publicKey));
    co_await request(QStringLiteral("PUT"), QStringLiteral("/e2ee/device-key"), std::move(body), true);
}

QCoro::Task<SecretKey> E2eeService::_deriveWrappingKey(SecretKey sharedSecret, QString chatId,
                                                       std::int64_t keyVersion)
{
    co_return e2ee::deriveWrappingKey(sharedSecret, chatId, keyVersion);
}

QCoro::Task<> E2eeService::_storeChatKey(QString chatId, std::int64_t keyVersion, SecretKey key)
{
    Q_ASSERT(m_userId.has_value());
    if (!m_userId)
        throw std::logic_error("chat key stored before initialize");
    const QString userId = *m_userId;
    m_chatKeys.insert(cacheKey(chatId, keyVersion), key);
    co_await writeSecretKey(m_store, _chatKeyName(userId, chatId, keyVersion), key);
}

// The outcome of one shared load, read by every decryption that waited for it. A QCoro task
// hands its value to the first waiter only, so the waiters share a task without a value and
// read the key from here.
struct E2eeService::PendingKeyLoad {
    std::optional<SecretKey> key;
    std::shared_ptr<QCoro::Task<>> done;
};

// The load is held weakly: it owns this task, and a task keeps its frame (and the frame its
// parameters) until the task itself goes, so a strong hold would keep both alive for ever.
QCoro::Task<> E2eeService::_settleKeyLoad(std::weak_ptr<PendingKeyLoad> load,
                                          QCoro::Task<std::optional<SecretKey>> loading)
{
    std::optional<SecretKey> key = co_await std::move(loading);
    if (const std::shared_ptr<PendingKeyLoad> held = load.lock())
        held->key = std::move(key);
}

namespace {

QString pendingLoadName(const QString& userId, const QString& chatId, std::int64_t keyVersion)
{
    // A user id holds no line break; the chat id follows it, so the name is unambiguous.
    return userId + QLatin1Char('\n') + chatId + QLatin1Char(':') + QString::number(keyVersion);
}

} // namespace

QCoro::Task<std::optional<SecretKey>> E2eeService::_loadChatKey(QString chatId, std::int64_t keyVersion,
                                                                RequestFunction request,
                                                                std::optional<Json> current)
{
    if (const auto it = m_chatKeys.constFind(cacheKey(chatId, keyVersion)); it != m_chatKeys.cend())
        co_return *it;
    if (!m_userId || !m_identity)
        co_return std::nullopt;

    const QString name = pendingLoadName(*m_userId, chatId, keyVersion);
    std::shared_ptr<PendingKeyLoad> load = m_pendingKeyLoads.value(name);
    if (!load) {
        load = std::make_shared<PendingKeyLoad>();
        m_pendingKeyLoads.insert(name, load);
        auto loading = _readOrUnwrapChatKey(chatId, keyVersion, std::move(request), std::move(current));
        load->done = std::make_shared<QCoro::Task<>>(_settleKeyLoad(load, std::move(loading)));
    }
    // Held here: the first waiter to resume forgets the entry.
    const std::shared_ptr<QCoro::Task<>> done = load->done;
    const std::weak_ptr<const bool> alive = m_alive;
    std::exception_ptr failure;
    try {
        co_await *done;
    } catch (...) {
        failure = std::current_exception();
    }
    if (alive.expired())
        co_return std::nullopt;
    if (m_pendingKeyLoads.value(name) == load)
        m_pendingKeyLoads.remove(name);
    if (failure)
        std::rethrow_exception(failure);
    // A copy of its own for each waiter: QCoro moves from an lvalue named in co_return.
    std::optional<SecretKey> key = load->key;
    co_return key;
}

QCoro::Task<std::optional<SecretKey>> E2eeService::_readOrUnwrapChatKey(QString chatId, std::int64_t keyVersion,
                                                                        RequestFunction request,
                                                                        std::optional<Json> current)
{
    if (!m_userId || !m_identity)
        co_return std::nullopt;
    const QString userId = *m_userId;
    const std::weak_ptr<const bool> alive = m_alive;

    if (std::optional<QString> stored = co_await m_store.read(_chatKeyName(userId, chatId, keyVersion))) {
        const SecretKey key = takeSecretKey(*stored, "chat key");
        if (alive.expired())
            co_return std::nullopt;
        m_chatKeys.insert(cacheKey(chatId, keyVersion), key);
        co_return key;
    }

    if (alive.expired())
        co_return std::nullopt;
    if (!current)
        current = co_await fetchCurrent(chatId, request);
    if (alive.expired())
        co_return std::nullopt;
    e2ee_json::requireObject(*current, "keys/current");
    if (currentVersion(*current) != keyVersion)
        co_return std::nullopt;
    const auto envelope = current->find("envelope");
    if (envelope == current->end() || !envelope->is_object())
        co_return std::nullopt;

    QString sessionId;
    if (const auto it = current->find("sessionId"); it != current->end() && !it->is_null())
        sessionId = e2ee_json::requireString(*current, "sessionId");

    // The identity may be replaced by a concurrent initialize while this coroutine waited; the
    // envelope was fetched for the identity that is current now.
    if (!m_identity)
        co_return std::nullopt;
    std::optional<SecretKey> key = e2ee::unwrapChatKey(*m_identity, *envelope, chatId, keyVersion, sessionId);
    if (!key)
        co_return std::nullopt;
    co_await _storeChatKey(chatId, keyVersion, *key);
    // The key itself, not the service's copy: the service may have gone while the store wrote.
    co_return key;
}

namespace {

// The version after `prefix` in `name`, when `name` is the prefix followed by digits only.
std::optional<std::int64_t> versionAfter(const QString& name, const QString& prefix)
{
    if (!name.startsWith(prefix) || name.size() == prefix.size())
        return std::nullopt;
    const QStringView rest = QStringView(name).mid(prefix.size());
    for (const QChar c : rest) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
    }
    bool ok = false;
    const std::int64_t version = rest.toLongLong(&ok);
    return ok ? std::optional<std::int64_t>(version) : std::nullopt;
}

} // namespace

QCoro::Task<std::optional<E2eePayload>> E2eeService::encryptTextWithHeldKey(QString chatId, QString senderId,
                                                                            QString clientId, QString text)
{
    std::optional<std::int64_t> newest;
    SecretKey key;
    const QString cachePrefix = chatId + QLatin1Char(':');
    for (auto it = m_chatKeys.cbegin(); it != m_chatKeys.cend(); ++it) {
        const std::optional<std::int64_t> version = versionAfter(it.key(), cachePrefix);
        if (version && (!newest || *version > *newest)) {
            newest = version;
            key = it.value();
        }
    }
    if (!newest && m_userId) {
        // Keys of earlier runs are in the secure store only.
        QString storePrefix = _chatKeyName(*m_userId, chatId, 0);
        storePrefix.chop(1);
        auto reading = m_store.readWithPrefix(storePrefix);
        QHash<QString, QString> stored = co_await std::move(reading);
        for (auto it = stored.begin(); it != stored.end(); ++it) {
            const std::optional<std::int64_t> version = versionAfter(it.key(), storePrefix);
            if (version && (!newest || *version > *newest)) {
                newest = version;
                key = secretKeyFromBase64(it.value(), "chat key");
            }
        }
        for (QString& text : stored)
            wipeSecret(text);
    }
    if (!newest)
        co_return std::nullopt;
    co_return e2ee::sealText(key, *newest, _messageAad(chatId, senderId, clientId, *newest), text);
}

QCoro::Task<std::optional<E2eeService::ResolvedKey>> E2eeService::_resolveChatKey(QString chatId,
                                                                                 RequestFunction request)
{
    if (!m_identity || !m_userId)
        co_return std::nullopt;

    Json current = co_await fetchCurrent(chatId, request);
    std::int64_t newVersion = 1;
    if (const std::optional<std::int64_t> version = currentVersion(current)) {
        // The common case, a key this run already holds, without a further coroutine.
        if (const auto held = m_chatKeys.constFind(cacheKey(chatId, *version)); held != m_chatKeys.cend())
            co_return ResolvedKey{*version, *held};
        if (auto key = co_await _loadChatKey(chatId, *version, request, current))
            co_return ResolvedKey{*version, *key};
        if (*version == INT64_MAX)
            throw E2eeError::malformed("keyVersion");
        newVersion = *version + 1;
    }

    const std::optional<Json> devicesAnswer =
        co_await request(QStringLiteral("GET"), chatPath(chatId, "/devices"), std::nullopt, true);
    if (!devicesAnswer || !devicesAnswer->is_object())
        throw E2eeError::malformed("devices");
    const auto eligible = devicesAnswer->find("eligible");
    if (eligible == devicesAnswer->end() || !eligible->is_boolean() || !eligible->get<bool>())
        co_return std::nullopt;
    const Json& devices = e2ee_json::field(*devicesAnswer, "devices");
    if (!devices.is_array())
        throw E2eeError::malformed("devices");
    if (devices.empty())
        co_return std::nullopt;

    // Every device is read before anything is made, so one malformed entry fails the whole
    // resolution with nothing posted.
    struct Device {
        QString sessionId;
        PublicKey publicKey;
    };
    std::vector<Device> recipients;
    recipients.reserve(devices.size());
    for (const Json& device : devices) {
        e2ee_json::requireObject(device, "device");
        recipients.push_back(Device{e2ee_json::requireString(device, "sessionId"),
                                    fromBase64Fixed<kKeySize>(e2ee_json::requireString(device, "publicKey"),
                                                              "publicKey")});
    }

    const SecretKey chatKey = randomKey();
    Json envelopes = Json::array();
    for (const Device& device : recipients)
        envelopes.push_back(e2ee::wrapChatKey(chatKey, chatId, newVersion, device.sessionId, device.publicKey));

    Json body = Json::object();
    body["keyVersion"] = newVersion;
    body["envelopes"] = std::move(envelopes);

    std::exception_ptr postError;
    try {
        co_await request(QStringLiteral("POST"), chatPath(chatId, "/keys"), std::move(body), true);
    } catch (...) {
        postError = std::current_exception();
    }
    if (!postError) {
        co_await _storeChatKey(chatId, newVersion, chatKey);
        co_return ResolvedKey{newVersion, chatKey};
    }

    // Another resolution (here or on another device) won the race for this version, or the
    // post failed for another reason: adopt whatever the server now holds.
    Json again = co_await fetchCurrent(chatId, request);
    const std::optional<std::int64_t> adopted = currentVersion(again);
    if (!adopted)
        std::rethrow_exception(postError);
    if (auto key = co_await _loadChatKey(chatId, *adopted, request, std::move(again)))
        co_return ResolvedKey{*adopted, *key};
    co_return std::nullopt;
}

} // namespace tavelin
