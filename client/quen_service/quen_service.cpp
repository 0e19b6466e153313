#include "quen_service/quen_service.h"

#include <QByteArray>

#include <algorithm>

// g++ 12 cannot compile a braced list inside a co_await operand ("array used as
// initializer"), so the argument maps are built by plain functions before they are awaited
// (tests/app/coroutine_rules_test.cpp).

namespace tavelin {

namespace {
QVariantMap singleArgument(const char* key, const QString& value)
{
    QVariantMap map;
    map.insert(QString::fromLatin1(key), value);
    return map;
}
} // namespace

QuenService::QuenService(std::unique_ptr<QuenChannel> channel, QObject* parent)
    : QObject(parent)
    , m_channel(std::move(channel))
    , m_clock([] { return QDateTime::currentDateTimeUtc(); })
{
}

QuenService::~QuenService() = default;

QCoro::Task<> QuenService::initialize(QString displayName)
{
    m_displayName = std::move(displayName);
    m_initialized = true;
    co_return;
}

void QuenService::setEnabledFlag(bool enabled)
{
    if (m_enabled == enabled)
        return;
    m_enabled = enabled;
    Q_EMIT changed();
}

void QuenService::setPeerCount(int peerCount)
{
    peerCount = std::max(0, peerCount);
    if (m_peerCount == peerCount)
        return;
    m_peerCount = peerCount;
    Q_EMIT changed();
}

QCoro::Task<> QuenService::setEnabled()
{
    if (!available())
        co_return;
    QPointer<QuenService> self(this);
    bool started = false;
    try {
        co_await m_channel->start(singleArgument("displayName", m_displayName));
        started = true;
    } catch (const std::exception&) {
        // The native side refused: the relay stays off.
    }
    if (!self)
        co_return;
    if (started) {
        m_enabled = true;
        co_await flush();
        if (!self)
            co_return;
    }
    Q_EMIT changed();
}

QCoro::Task<bool> QuenService::send(nlohmann::ordered_json payload)
{
    QPointer<QuenService> self(this);
    QuenPacket packet = QuenPacket::directMessage(std::move(payload), now());
    const QString id = packet.id;
    _enqueue(packet);
    co_await _persistOutbox();
    if (!self)
        co_return true;
    Q_EMIT changed();
    if (!m_enabled || m_peerCount == 0)
        co_return true;
    const bool taken = co_await _sendPacket(std::move(packet));
    if (!self)
        co_return taken;
    co_return taken || holds(id);
}

QCoro::Task<> QuenService::flush()
{
    QPointer<QuenService> self(this);
    _discardExpired();
    if (m_enabled && m_peerCount > 0 && !m_outbox.empty()) {
        const std::vector<QuenPacket> snapshot = m_outbox;
        for (const QuenPacket& packet : snapshot) {
            co_await _sendPacket(packet);
            if (!self)
                co_return;
        }
        co_await _persistOutbox();
        if (!self)
            co_return;
        Q_EMIT changed();
        co_return;
    }
    co_await _persistOutbox();
}

void QuenService::_enqueue(QuenPacket packet)
{
    _discardExpired();
    if (holds(packet.id))
        return;
    m_outbox.push_back(std::move(packet));
    if (m_outbox.size() > static_cast<size_t>(maxOutbox))
        m_outbox.erase(m_outbox.begin(), m_outbox.end() - maxOutbox);
}

void QuenService::_discardExpired()
{
    const QDateTime current = now();
    std::erase_if(m_outbox, [&current](const QuenPacket& packet) { return packet.expired(current); });
}

QCoro::Task<> QuenService::_persistOutbox()
{
    _discardExpired();
    if (!m_preferences)
        co_return;
    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    for (const QuenPacket& packet : m_outbox)
        array.push_back(packet.toJson());
    const std::string text = array.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    m_preferences->setValue(QString::fromLatin1(outboxKey), QString::fromStdString(text));
    m_preferences->sync();
    co_return;
}

QCoro::Task<bool> QuenService::_sendPacket(QuenPacket packet)
{
    if (packet.expired(now()))
        co_return false;
    QPointer<QuenService> self(this);
    const std::string text =
        packet.toJson().dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    try {
        const QVariant answer =
            co_await m_channel->send(singleArgument("packet", QString::fromStdString(text)));
        co_return answer.typeId() == QMetaType::Bool && answer.toBool();
    } catch (const std::exception&) {
        if (self)
            Q_EMIT changed();
        co_return false;
    }
}

void QuenService::restoreOutbox(QSettings* preferences)
{
    m_preferences = preferences;
    m_outbox.clear();
    if (!preferences)
        return;
    const QVariant stored = preferences->value(QString::fromLatin1(outboxKey));
    if (!stored.isValid())
        return;
    const nlohmann::ordered_json array =
        nlohmann::ordered_json::parse(stored.toString().toStdString(), nullptr, /*allow_exceptions=*/false);
    if (!array.is_array())
        return;
    for (const auto& element : array) {
        if (auto packet = QuenPacket::fromJson(element))
            _enqueue(std::move(*packet));
    }
    _discardExpired();
    Q_EMIT changed();
}

bool QuenService::holds(const QString& id) const
{
    return std::any_of(m_outbox.begin(), m_outbox.end(), [&id](const QuenPacket& p) { return p.id == id; });
}

} // namespace tavelin
