#pragma once

// MessengerFormat: the messenger's formatting helpers for QML (singleton of
// Tavelin.LiveMessenger). The times are the QDateTime values the list models give
// (LastMessageAtRole, PeerLastSeenAtRole, …); an invalid one means "none".
//
//     import Tavelin.LiveMessenger
//     text: MessengerFormat._shortTime(lastMessageAt, MessengerFormat.now)
//     text: MessengerFormat._lastSeen(peerLastSeenAt, MessengerFormat.now)
//     text: MessengerFormat._conversationDateLabel(createdAt, MessengerFormat.now)
//     text: MessengerFormat._fileSize(size) + " · " + MessengerFormat._duration(ms)
//     text: MessengerFormat.memberCountText(memberCount)
//
// Pass `MessengerFormat.now` wherever the text depends on the current moment: it moves at
// every minute boundary, so the binding re-evaluates and "Сегодня" turns into "Вчера" at
// midnight. An omitted or invalid `now` means the current moment. Tests set `now` to fix it.
// The formatting itself lives in messenger_format.h.

#include <QDateTime>
#include <QObject>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

namespace tavelin {

class MessengerFormat : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QDateTime now READ now WRITE setNow RESET resetNow NOTIFY nowChanged)

public:
    explicit MessengerFormat(QObject* parent = nullptr);

    QDateTime now() const;
    // A fixed moment (tests, screenshots); resetNow returns to the running clock.
    void setNow(const QDateTime& now);
    void resetNow();

    Q_INVOKABLE QString _time(const QDateTime& t) const;
    Q_INVOKABLE QString _shortTime(const QDateTime& t, const QDateTime& now = {}) const;
    Q_INVOKABLE bool _sameDay(const QDateTime& a, const QDateTime& b) const;
    Q_INVOKABLE QString _conversationDateLabel(const QDateTime& t, const QDateTime& now = {}) const;
    Q_INVOKABLE QString _lastSeen(const QDateTime& lastSeenAt, const QDateTime& now = {}) const;
    // From milliseconds, the unit of QML's media players and timers.
    Q_INVOKABLE QString _duration(double milliseconds) const;
    Q_INVOKABLE QString _fileSize(double bytes) const;
    // Empty when the name has no extension.
    Q_INVOKABLE QString _fileExtension(const QString& name) const;
    // An empty extension means none.
    Q_INVOKABLE QString _mimeType(const QString& extension) const;
    Q_INVOKABLE QString russianPlural(double n, const QString& one, const QString& few, const QString& many) const;
    Q_INVOKABLE QString memberCountText(double count) const;

Q_SIGNALS:
    void nowChanged();

private:
    void _scheduleTick();

    QDateTime m_fixedNow;
    QTimer m_tick;
};

} // namespace tavelin
