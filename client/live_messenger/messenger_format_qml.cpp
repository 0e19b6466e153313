#include "live_messenger/messenger_format_qml.h"

#include "live_messenger/messenger_format.h"

#include <algorithm>
#include <cmath>

namespace tavelin {

namespace {

// JavaScript numbers may be NaN or far beyond 64 bits; both would be undefined as integers.
qint64 wholeNumber(double value)
{
    if (!std::isfinite(value))
        return 0;
    return qint64(std::clamp(value, -9.0e18, 9.0e18));
}

LocalClock clockAt(const QDateTime& now)
{
    return LocalClock{instantFromDateTime(now), std::nullopt};
}

} // namespace

MessengerFormat::MessengerFormat(QObject* parent)
    : QObject(parent)
{
    m_tick.setSingleShot(true);
    m_tick.setTimerType(Qt::CoarseTimer);
    connect(&m_tick, &QTimer::timeout, this, [this] {
        Q_EMIT nowChanged();
        _scheduleTick();
    });
    _scheduleTick();
}

QDateTime MessengerFormat::now() const
{
    return m_fixedNow.isValid() ? m_fixedNow : QDateTime::currentDateTime();
}

void MessengerFormat::setNow(const QDateTime& now)
{
    if (now == m_fixedNow)
        return;
    m_fixedNow = now;
    if (m_fixedNow.isValid())
        m_tick.stop();
    else
        _scheduleTick();
    Q_EMIT nowChanged();
}

void MessengerFormat::resetNow()
{
    setNow(QDateTime());
}

// The texts change at most once a minute ("5 мин назад", midnight), so one wake-up at the
// next minute boundary is enough; a coarse timer lets the system batch it with others.
void MessengerFormat::_scheduleTick()
{
    const qint64 msIntoMinute = QDateTime::currentMSecsSinceEpoch() % 60000;
    m_tick.start(int(60000 - msIntoMinute) + 50);
}

QString MessengerFormat::_time(const QDateTime& t) const
{
    return t.isValid() ? tavelin::_time(instantFromDateTime(t), clockAt(now())) : QString();
}

QString MessengerFormat::_shortTime(const QDateTime& t, const QDateTime& now) const
{
    if (!t.isValid())
        return {};
    return tavelin::_shortTime(instantFromDateTime(t), clockAt(now.isValid() ? now : this->now()));
}

bool MessengerFormat::_sameDay(const QDateTime& a, const QDateTime& b) const
{
    if (!a.isValid() || !b.isValid())
        return false;
    return tavelin::_sameDay(instantFromDateTime(a), instantFromDateTime(b), clockAt(now()));
}

QString MessengerFormat::_conversationDateLabel(const QDateTime& t, const QDateTime& now) const
{
    if (!t.isValid())
        return {};
    return tavelin::_conversationDateLabel(instantFromDateTime(t), clockAt(now.isValid() ? now : this->now()));
}

QString MessengerFormat::_lastSeen(const QDateTime& lastSeenAt, const QDateTime& now) const
{
    const std::optional<Instant> at = lastSeenAt.isValid() ? std::optional(instantFromDateTime(lastSeenAt)) : std::nullopt;
    return tavelin::_lastSeen(at, clockAt(now.isValid() ? now : this->now()));
}

QString MessengerFormat::_duration(double milliseconds) const
{
    return tavelin::_duration(std::chrono::microseconds(wholeNumber(milliseconds * 1000.0)));
}

QString MessengerFormat::_fileSize(double bytes) const
{
    return tavelin::_fileSize(wholeNumber(bytes));
}

QString MessengerFormat::_fileExtension(const QString& name) const
{
    return tavelin::_fileExtension(name).value_or(QString());
}

QString MessengerFormat::_mimeType(const QString& extension) const
{
    return tavelin::_mimeType(extension.isEmpty() ? std::nullopt : std::optional(extension));
}

QString MessengerFormat::russianPlural(double n, const QString& one, const QString& few, const QString& many) const
{
    return tavelin::russianPlural(wholeNumber(n), one, few, many);
}

QString MessengerFormat::memberCountText(double count) const
{
    return tavelin::memberCountText(wholeNumber(count));
}

} // namespace tavelin
