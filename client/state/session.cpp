#include "state/app_state.h"

#include "app/build_config.h"
#include "platform/memory_secure_store.h"
#include "state/background_task.h"

#include <QCoro/QCoroNetworkReply>
#include <QCryptographicHash>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSettings>
#include <QSslCertificate>
#include <QStringDecoder>
#include <QTimer>

#include <algorithm>

namespace tavelin {

namespace {

const QString kRefreshTokenKey = QStringLiteral("refreshToken");
const QString kProfileKey = QStringLiteral("session.profile");
const QString kProfileOwnerKey = QStringLiteral("session.profileOwner");
// The retries of a start without the service wait as the realtime channel's reconnections do:
// 1, 2, 4, 8, 16, then 32 seconds.
constexpr int kLongestRetryExponent = 5;
const QString kCachePrefix = QStringLiteral("messenger.cache.");
const QString kDraftPrefix = QStringLiteral("messenger.draft.");

QString insecureTransportText()
{
    return QStringLiteral("Небезопасное соединение заблокировано. Сервер должен использовать HTTPS.");
}

QString connectionFailureText()
{
    return QStringLiteral("Не удалось связаться с сервером. Проверьте подключение и адрес API.");
}

// The service broke the contract (a token answer without tokens, a profile that is not an
// object): the user can do nothing about it but try again later.
QString unexpectedAnswerText()
{
    return QStringLiteral("Сервер вернул неожиданный ответ.");
}

QString statusText(int status)
{
    return QStringLiteral("Сервер вернул ошибку %1.").arg(status);
}

QString jsonString(const Json& object, const char* key)
{
    if (!object.is_object())
        return {};
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return {};
    return QString::fromStdString(it->get<std::string>());
}

bool isRegistered(const Json& profile)
{
    if (!profile.is_object())
        return false;
    const auto it = profile.find("username");
    return it != profile.end() && !it->is_null();
}

QByteArray jsonBytes(const Json& value)
{
    return QByteArray::fromStdString(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

// The charset parameter of a Content-Type value, lower-cased, without quotes; empty if none.
QByteArray charsetOf(const QByteArray& contentType)
{
    const auto parts = contentType.split(';');
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QByteArray param = parts[i].trimmed();
        const qsizetype eq = param.indexOf('=');
        if (eq < 0 || param.left(eq).trimmed().toLower() != "charset")
            continue;
        QByteArray value = param.mid(eq + 1).trimmed();
        if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
            value = value.mid(1, value.size() - 2);
        return value.toLower();
    }
    return {};
}

bool isTransportFailure(QNetworkReply::NetworkError error)
{
    // Codes below 200 are the connection, TLS and proxy layers; from 200 on Qt reports an
    // HTTP status that arrived, which the status mapping handles.
    return error != QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied;
}

} // namespace

AppStateOptions AppStateOptions::fromBuildConfig(const BuildConfig& config)
{
    AppStateOptions options;
    options.apiBaseUrl = config.apiBaseUrl;
    options.extraCaFile = config.extraCaFile;
    if (config.localPushService)
        options.pushMessaging = std::make_unique<LocalPushMessaging>();
    return options;
}

AppState::AppState(AppStateOptions options, QObject* parent)
    : QObject(parent)
    , m_apiBaseUrl(options.apiBaseUrl)
    , m_answerReadBound(options.answerReadBound)
    , m_extraCaFile(options.extraCaFile)
    , m_openPreferences(std::move(options.openPreferences))
    , m_apiClient(new QNetworkAccessManager(this))
    , m_quen(new QuenService(options.quenChannel ? std::move(options.quenChannel)
                                                 : std::make_unique<UnavailableQuenChannel>(),
                             this))
    , m_push(new PushNotifications(std::move(options.pushMessaging), this))
    , m_secureStorage(std::move(options.secureStore))
    , m_attachmentBytes(options.attachmentMemoryBytes)
{
    if (!m_secureStorage)
        m_secureStorage = std::make_unique<MemorySecureStore>();
}

const QSslConfiguration& AppState::_sslConfiguration()
{
    if (!m_sslConfiguration) {
        m_sslConfiguration = QSslConfiguration::defaultConfiguration();
        // Trust is only ever widened by one named CA; verification itself stays on.
        if (!m_extraCaFile.isEmpty())
            m_sslConfiguration->addCaCertificates(QSslCertificate::fromPath(m_extraCaFile, QSsl::Pem));
    }
    return *m_sslConfiguration;
}

AppState::~AppState() = default;

QMetaObject::Connection AppState::addListener(Listener listener)
{
    return connect(this, &AppState::changed, this, std::move(listener), Qt::DirectConnection);
}

void AppState::removeListener(const QMetaObject::Connection& listener)
{
    disconnect(listener);
}

void AppState::notifyListeners()
{
    Q_EMIT changed();
}

// --- Transport ---

bool AppState::_isLoopback(const QUrl& url)
{
    const QString host = url.host().toLower();
    return host == QLatin1String("localhost") || host == QLatin1String("127.0.0.1") || host == QLatin1String("::1");
}

void AppState::_requireSecureTransport(const QUrl& url)
{
    // Loopback gets no exception: a development service speaks TLS like the real one.
    if (url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0)
        throw ApiFailure(insecureTransportText());
}

std::optional<Json> AppState::_decodeBody(const QByteArray& body, const QByteArray& contentType)
{
    if (body.isEmpty())
        return std::nullopt;
    QByteArray charset = charsetOf(contentType);
    if (charset.isEmpty()) {
        const QByteArray mediaType = contentType.split(';').constFirst().trimmed().toLower();
        charset = mediaType == "application/json" ? QByteArray("utf-8") : QByteArray("iso-8859-1");
    }
    QStringDecoder decoder(charset.constData());
    if (!decoder.isValid())
        return std::nullopt;
    const QString text = decoder.decode(body);
    if (decoder.hasError())
        return std::nullopt;
    Json value = Json::parse(text.toStdString(), nullptr, false);
    if (value.is_discarded())
        return std::nullopt;
    return value;
}

namespace {

// Counts an exchange as in flight for as long as the coroutine that holds it lives.
class InFlight {
public:
    explicit InFlight(int& count) : m_count(count) { ++m_count; }
    ~InFlight() { --m_count; }
    InFlight(const InFlight&) = delete;
    InFlight& operator=(const InFlight&) = delete;

private:
    int& m_count;
};

} // namespace

QCoro::Task<AppState::Answer> AppState::_send(QNetworkRequest request, QByteArray method, QByteArray payload)
{
    const InFlight inFlight(m_requestsInFlight);
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> reply(
        m_apiClient->sendCustomRequest(request, method, payload), [](QNetworkReply* r) { r->deleteLater(); });

    // Waiting for the head has no bound of its own; once it is there the rest must follow
    // within the bound, or a stalled body would hold the caller forever.
    QTimer bound;
    bound.setSingleShot(true);
    bool timedOut = false;
    QObject::connect(reply.get(), &QNetworkReply::metaDataChanged, &bound, [&bound, this] {
        if (!bound.isActive())
            bound.start(m_answerReadBound);
    });
    QObject::connect(&bound, &QTimer::timeout, reply.get(), [&timedOut, r = reply.get()] {
        timedOut = true;
        r->abort();
    });

    co_await reply.get();

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (timedOut || !status.isValid() || isTransportFailure(reply->error()))
        throw ServiceUnreachable(connectionFailureText());

    Answer answer;
    answer.status = status.toInt();
    answer.body = reply->readAll();
    answer.contentType = reply->rawHeader("Content-Type");
    co_return answer;
}

QCoro::Task<std::optional<Json>> AppState::request(QString method, QString path, std::optional<Json> body, bool retry)
{
    QString base = m_apiBaseUrl.toString(QUrl::FullyEncoded);
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    const QUrl url(base + path, QUrl::TolerantMode);
    _requireSecureTransport(url);

    QNetworkRequest prepared(url);
    prepared.setSslConfiguration(_sslConfiguration());
    prepared.setRawHeader("Content-Type", "application/json");
    if (m_accessToken)
        prepared.setRawHeader("Authorization", "Bearer " + m_accessToken->toUtf8());
    const QByteArray payload = body ? jsonBytes(*body) : QByteArray();

    const Answer answer = co_await _send(prepared, method.toUtf8(), payload);
    std::optional<Json> decoded = _decodeBody(answer.body, answer.contentType);

    if (answer.status == 401 && retry && m_refreshToken && path != QLatin1String("/auth/refresh")) {
        if (!m_refreshing)
            m_refreshing = std::make_shared<QCoro::Task<>>(rotate());
        // Hold our own reference: the first waiter to resume clears the field.
        const std::shared_ptr<QCoro::Task<>> pending = m_refreshing;
        std::exception_ptr failure;
        try {
            co_await *pending;
        } catch (...) {
            failure = std::current_exception();
        }
        if (m_refreshing == pending)
            m_refreshing.reset();
        if (failure)
            std::rethrow_exception(failure);
        co_return co_await request(std::move(method), std::move(path), std::move(body), false);
    }

    if (answer.status >= 200 && answer.status <= 299)
        co_return decoded;

    if (decoded && decoded->is_object()) {
        const auto message = decoded->find("message");
        if (message != decoded->end() && message->is_string())
            throw ApiFailure(QString::fromStdString(message->get<std::string>()));
    }
    throw ApiFailure(statusText(answer.status));
}

RequestFunction AppState::requestFunction()
{
    return [this](QString method, QString path, std::optional<Json> body, bool retry) {
        return request(std::move(method), std::move(path), std::move(body), retry);
    };
}

// --- Session ---

QCoro::Task<> AppState::_writeSecureValue(QString key, QString value)
{
    co_await m_secureStorage->write(std::move(key), std::move(value));
}

QCoro::Task<> AppState::tokens(Json answer)
{
    const auto access = answer.is_object() ? answer.find("accessToken") : answer.end();
    const auto refresh = answer.is_object() ? answer.find("refreshToken") : answer.end();
    if (!answer.is_object() || access == answer.end() || !access->is_string() || refresh == answer.end()
        || !refresh->is_string())
        throw ApiFailure(unexpectedAnswerText());
    m_accessToken = QString::fromStdString(access->get<std::string>());
    m_refreshToken = QString::fromStdString(refresh->get<std::string>());
    co_await _writeSecureValue(kRefreshTokenKey, *m_refreshToken);
    // An exchange within one session: the remembered profile stays that session's. Were the
    // owner's write lost, the next start only takes the longer way.
    if (m_rememberedProfileOwned)
        co_await _writeSecureValue(kProfileOwnerKey, _profileOwner(*m_refreshToken));
}

QString AppState::_profileOwner(const QString& refreshToken)
{
    return QString::fromLatin1(QCryptographicHash::hash(refreshToken.toUtf8(), QCryptographicHash::Sha256).toHex());
}

QCoro::Task<> AppState::rotate()
{
    // The refreshes of a sign-out's own calls count as its own; any other must not outlive
    // its session: its tokens would sign the old account in again, in memory and in the store.
    const quint64 generation = m_sessionGeneration;
    Json body = Json::object();
    body["refreshToken"] = m_refreshToken ? m_refreshToken->toStdString() : std::string();
    const std::optional<Json> answer = co_await request(QStringLiteral("POST"), QStringLiteral("/auth/refresh"),
                                                        std::move(body), false);
    if (generation != m_sessionGeneration)
        throw SessionEnded();
    if (!answer || !answer->is_object())
        throw ApiFailure(unexpectedAnswerText());
    co_await tokens(*answer);
}

QCoro::Task<> AppState::_loadProfile()
{
    const SessionTicket session = _sessionTicket();
    const std::optional<Json> me = co_await request(QStringLiteral("GET"), QStringLiteral("/users/me"));
    if (!_sessionLive(session))
        throw SessionEnded(); // signed out meanwhile: the answer belongs to nobody now
    if (!me || !me->is_object())
        throw ApiFailure(unexpectedAnswerText());
    m_profile = *me;
    co_await _rememberProfile();
}

QCoro::Task<> AppState::_rememberProfile()
{
    m_rememberedProfileOwned = false;
    co_await _writeSecureValue(kProfileKey, QString::fromUtf8(jsonBytes(m_profile)));
    if (!m_refreshToken)
        co_return;
    co_await _writeSecureValue(kProfileOwnerKey, _profileOwner(*m_refreshToken));
    m_rememberedProfileOwned = true;
}

QCoro::Task<bool> AppState::verify(QString email, QString code)
{
    Json body = Json::object();
    body["email"] = email.toStdString();
    body["code"] = code.toStdString();
    body["device"] = Json::object({{"name", "Tavelin windows"}, {"platform", "windows"}});
    const std::optional<Json> answer = co_await request(QStringLiteral("POST"),
                                                        QStringLiteral("/auth/email/verify-code"), std::move(body));
    if (!answer || !answer->is_object())
        throw ApiFailure(unexpectedAnswerText());
    m_rememberedProfileOwned = false; // a new session: whatever is remembered is not its own
    co_await tokens(*answer);
    co_await _loadProfile();
    const auto isNew = answer->find("isNewUser");
    const bool isNewUser = isNew != answer->end() && isNew->is_boolean() && isNew->get<bool>();
    if (!isNewUser)
        co_await initializeMessenger();
    notifyListeners();
    co_return isNewUser;
}

QCoro::Task<> AppState::completeQrLogin(Json answer)
{
    m_rememberedProfileOwned = false; // a new session: whatever is remembered is not its own
    co_await tokens(std::move(answer));
    co_await _loadProfile();
    if (isRegistered(m_profile))
        co_await initializeMessenger();
    notifyListeners();
}

QCoro::Task<> AppState::initialize()
{
    _openPreferences();
    // Relay packets of earlier runs wait on until they expire, signed in or not.
    m_quen->restoreOutbox(m_preferences.get());
    connect(m_quen, &QuenService::changed, this, &AppState::notifyListeners, Qt::UniqueConnection);
    _loadAppearance();
    const SessionTicket session = _sessionTicket();
    bool unreachable = false;
    bool failed = false;
    bool cachedHome = false;
    try {
        m_refreshToken = co_await m_secureStorage->read(kRefreshTokenKey);
        if (m_refreshToken) {
            // The snapshot, the largest read of a start, is read and decoded while the session
            // is refreshed; the messenger start takes it if it is the user's.
            _prefetchMessengerCache();
            try {
                auto opening = _openCachedHome();
                cachedHome = co_await std::move(opening);
            } catch (...) {
                // Nothing is shown yet: the start takes the longer way, as without a snapshot.
                m_restoringSession = false;
                m_profile = Json::object();
                _clearMessengerStore();
            }
            if (cachedHome) {
                // The home with the snapshot shows now; the service's answers update it.
                m_initialized = true;
                Q_EMIT initializedChanged();
            }
            try {
                co_await _restoreSession();
            } catch (const ServiceUnreachable&) {
                unreachable = true;
            }
        }
    } catch (...) {
        failed = true;
    }
    if (_sessionLive(session)) {
        if (unreachable) {
            // Nothing said the session is over: the user is still signed in, only offline.
            bool opened = false;
            try {
                auto opening = _openOfflineSession();
                opened = co_await std::move(opening);
            } catch (...) {
                opened = false;
            }
            m_restoringSession = false;
            failed = !opened;
        }
        if (failed) {
            // A session that cannot be restored simply starts signed out; the sign-in screen
            // is the message.
            m_accessToken.reset();
            if (cachedHome)
                _endCachedHome();
        }
    }
    co_await _dropCachePrefetch(); // unused when the start stopped before the messenger
    if (!m_initialized) {
        m_initialized = true;
        Q_EMIT initializedChanged();
    }
}

QCoro::Task<bool> AppState::_openCachedHome()
{
    // Only a profile remembered for this very session may be shown before the service has
    // confirmed it: one left behind by another account must not show that account's chats.
    auto readingOwner = m_secureStorage->read(kProfileOwnerKey);
    const std::optional<QString> owner = co_await std::move(readingOwner);
    if (!owner || !m_refreshToken || *owner != _profileOwner(*m_refreshToken))
        co_return false;
    m_rememberedProfileOwned = true;
    auto reading = m_secureStorage->read(kProfileKey);
    const std::optional<QString> stored = co_await std::move(reading);
    if (!stored)
        co_return false;
    Json profile = Json::parse(stored->toStdString(), nullptr, false);
    const QString userId = jsonString(profile, "id");
    if (!profile.is_object() || !isRegistered(profile) || userId.isEmpty())
        co_return false;
    auto looking = _hasStoredSnapshot(kCachePrefix + userId);
    if (!co_await std::move(looking))
        co_return false; // an empty home would only flash before the lists: start as before
    m_profile = std::move(profile);
    m_restoringSession = true;
    auto showing = _showCachedMessenger();
    co_await std::move(showing);
    co_return true;
}

void AppState::_endCachedHome()
{
    // The home gives way to the sign-in page; nothing of the account stays in memory.
    m_restoringSession = false;
    m_accessToken.reset();
    m_profile = Json::object();
    _clearMessengerStore();
    notifyListeners();
}

QCoro::Task<> AppState::_refreshShared()
{
    if (!m_refreshing)
        m_refreshing = std::make_shared<QCoro::Task<>>(rotate());
    // Hold our own reference: the first waiter to resume clears the field.
    const std::shared_ptr<QCoro::Task<>> pending = m_refreshing;
    std::exception_ptr failure;
    try {
        co_await *pending;
    } catch (...) {
        failure = std::current_exception();
    }
    if (m_refreshing == pending)
        m_refreshing.reset();
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<> AppState::_restoreSession()
{
    const bool cachedHome = m_restoringSession;
    const QString shownUser = currentUserId();
    co_await _refreshShared();
    co_await _loadProfile();
    if (cachedHome) {
        m_restoringSession = false;
        if (currentUserId() != shownUser)
            _clearMessengerStore(); // the snapshot shown was another account's
        notifyListeners(); // the fresh profile, or the registration page
    }
    if (isRegistered(m_profile))
        co_await initializeMessenger();
}

QCoro::Task<bool> AppState::_openOfflineSession()
{
    auto reading = m_secureStorage->read(kProfileKey);
    const std::optional<QString> stored = co_await std::move(reading);
    if (!stored)
        co_return false;
    Json profile = Json::parse(stored->toStdString(), nullptr, false);
    // Only a registered user has a messenger to show; registration needs the service anyway.
    if (!profile.is_object() || !isRegistered(profile) || jsonString(profile, "id").isEmpty())
        co_return false;
    m_profile = std::move(profile);
    m_accessToken.reset(); // a refresh half done counts for nothing; the retry starts over
    _setServiceUnreachable(true);
    // The messenger start shows the snapshot; what needs the service fails into lastError.
    co_await initializeMessenger();
    if (m_serviceUnreachable)
        _scheduleSessionRetry();
    co_return true;
}

void AppState::_setServiceUnreachable(bool unreachable)
{
    if (m_serviceUnreachable == unreachable)
        return;
    m_serviceUnreachable = unreachable;
    Q_EMIT serviceUnreachableChanged();
    notifyListeners();
}

void AppState::_scheduleSessionRetry()
{
    const int exponent = std::min(m_sessionRetryAttempts, kLongestRetryExponent);
    ++m_sessionRetryAttempts;
    m_sessionRetryTimer = _startTimer(std::chrono::seconds(1 << exponent), [this] {
        startInBackground(_retrySession());
    });
}

QCoro::Task<> AppState::_retrySession()
{
    if (!m_serviceUnreachable || m_sessionRetryRunning)
        co_return;
    const SessionTicket session = _sessionTicket();
    m_sessionRetryRunning = true;
    enum class Outcome { Answered, Unreachable, Rejected, NotYet };
    Outcome outcome = Outcome::Answered;
    try {
        co_await _refreshShared();
    } catch (const ServiceUnreachable&) {
        outcome = Outcome::Unreachable;
    } catch (...) {
        outcome = Outcome::Rejected; // the service answered and refused the saved session
    }
    if (outcome == Outcome::Answered && _sessionLive(session)) {
        try {
            co_await _loadProfile();
        } catch (...) {
            // The session stands; the profile comes with the next attempt.
            outcome = Outcome::NotYet;
        }
    }
    m_sessionRetryRunning = false;
    if (!_sessionLive(session) || !m_serviceUnreachable)
        co_return; // signed out meanwhile
    switch (outcome) {
    case Outcome::Unreachable:
    case Outcome::NotYet:
        _scheduleSessionRetry();
        co_return;
    case Outcome::Rejected:
        // As a start whose saved session the service refuses: signed out, the sign-in page.
        m_sessionRetryAttempts = 0;
        m_accessToken.reset();
        m_profile = Json::object();
        _clearMessengerStore();
        _setServiceUnreachable(false);
        notifyListeners();
        co_return;
    case Outcome::Answered:
        break;
    }
    m_sessionRetryAttempts = 0;
    _setServiceUnreachable(false);
    if (isRegistered(m_profile))
        co_await initializeMessenger();
    notifyListeners();
}

QCoro::Task<> AppState::_awaitSecureWriters()
{
    std::vector<std::shared_ptr<QCoro::Task<>>> writers = m_draftWrites;
    if (m_cacheWrite)
        writers.push_back(m_cacheWrite->task);
    for (const std::shared_ptr<QCoro::Task<>>& writer : writers) {
        try {
            co_await *writer;
        } catch (...) {
            // A failed write wrote nothing; its own caller hears of it.
        }
    }
}

namespace {

// Ends the sign-out's own phase however the sign-out ends: the next session may begin.
class SigningOut {
public:
    SigningOut(bool& flag, quint64& generation) : m_flag(flag), m_generation(generation)
    {
        ++m_generation;
        m_flag = true;
    }
    ~SigningOut()
    {
        m_flag = false;
        ++m_generation;
    }
    SigningOut(const SigningOut&) = delete;
    SigningOut& operator=(const SigningOut&) = delete;

private:
    bool& m_flag;
    quint64& m_generation;
};

} // namespace

QCoro::Task<> AppState::logout()
{
    // From here on, work of the session that ends finds its ticket stale after its next wait.
    const SigningOut signingOut(m_signingOut, m_sessionGeneration);
    m_sessionRetryTimer.reset();
    m_sessionRetryAttempts = 0;
    auto deactivating = m_push->deactivate([this](QString token) { return _unregisterPushDevice(std::move(token)); });
    co_await std::move(deactivating);
    try {
        co_await request(QStringLiteral("POST"), QStringLiteral("/auth/logout"));
    } catch (...) {
        // The local sign-out must not depend on the service being reachable.
    }
    co_await _disconnectRealtime();

    const QString draftPrefix = kDraftPrefix + currentUserId() + QLatin1Char('.');
    auto settling = _awaitSecureWriters();
    co_await std::move(settling);
    m_attachmentBytes.clear();
    co_await m_secureStorage->remove(kRefreshTokenKey);
    co_await m_secureStorage->remove(kProfileKey);
    co_await m_secureStorage->remove(kProfileOwnerKey);
    m_storedCache.reset();
    m_storedSnapshot.reset();
    ++m_cacheRemovals;
    co_await m_secureStorage->remove(kCachePrefix + currentUserId());

    if (m_preferences) {
        const QStringList keys = m_preferences->allKeys();
        for (const QString& key : keys) {
            if (key.startsWith(draftPrefix))
                m_preferences->remove(key);
        }
        m_preferences->sync();
    }
    auto reading = m_secureStorage->readWithPrefix(draftPrefix);
    const QHash<QString, QString> secured = co_await std::move(reading);
    for (auto it = secured.cbegin(); it != secured.cend(); ++it) {
        if (it.key().startsWith(draftPrefix))
            co_await m_secureStorage->remove(it.key());
    }

    m_drafts.clear();
    m_accessToken.reset();
    m_refreshToken.reset();
    m_refreshing.reset(); // a refresh still under way belongs to the old session: nobody joins it
    m_profile = Json::object();
    m_restoringSession = false;
    m_rememberedProfileOwned = false;
    _clearMessengerStore();
    if (m_serviceUnreachable) {
        m_serviceUnreachable = false;
        Q_EMIT serviceUnreachableChanged();
    }
    notifyListeners();
}

// --- Getters ---

QHash<QString, QString> AppState::mediaHeaders() const
{
    if (!m_accessToken)
        return {};
    return {{QStringLiteral("Authorization"), QStringLiteral("Bearer ") + *m_accessToken}};
}

QHash<QString, QString> AppState::mediaHeadersFor(const QUrl& url) const
{
    // The bearer token goes only to the API's own origin; a picture elsewhere must never see it.
    const bool sameOrigin = url.isValid()
        && url.scheme().compare(m_apiBaseUrl.scheme(), Qt::CaseInsensitive) == 0
        && url.host().compare(m_apiBaseUrl.host(), Qt::CaseInsensitive) == 0
        && url.port(443) == m_apiBaseUrl.port(443);
    return sameOrigin ? mediaHeaders() : QHash<QString, QString>();
}

QString AppState::currentUserId() const
{
    return jsonString(m_profile, "id");
}

QString AppState::displayName() const
{
    if (m_profile.is_object()) {
        const auto it = m_profile.find("displayName");
        if (it != m_profile.end() && it->is_string())
            return QString::fromStdString(it->get<std::string>());
    }
    return QStringLiteral("Мой профиль");
}

PublicUser AppState::_me() const
{
    PublicUser me;
    me.id = currentUserId();
    me.username = jsonString(m_profile, "username");
    me.displayName = displayName();
    if (const auto avatar = m_profile.find("avatarUrl"); avatar != m_profile.end() && avatar->is_string())
        me.avatarUrl = QString::fromStdString(avatar->get<std::string>());
    me.bio = jsonString(m_profile, "bio");
    me.online = true;
    return me;
}

AppState::SessionState AppState::sessionState() const
{
    if (!m_accessToken) {
        // A saved session that waits for the service, or is being refreshed behind the
        // cached home, is still signed in.
        return (m_serviceUnreachable || m_restoringSession) && isRegistered(m_profile) ? SessionState::SignedIn
                                                                                        : SessionState::SignedOut;
    }
    return isRegistered(m_profile) ? SessionState::SignedIn : SessionState::NotRegistered;
}

} // namespace tavelin
