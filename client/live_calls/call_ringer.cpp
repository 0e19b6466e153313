/*
 * Plays a looping sound for as long as the RingingController reports an incoming or outgoing ring.
 * Each report goes through _apply, which stops the previous sound, records the new kind and starts
 * the matching effect. Effects are created on first use and kept for later rings. Since a sound
 * file may still be loading, playback can start either from _apply or from the effect's status
 * handler, and both rely on m_kind.
 */
#include "live_calls/call_ringer.h"

#include <QSoundEffect>

namespace tavelin {

CallRinger::CallRinger(QObject* parent)
    : QObject(parent)
{
}

CallRinger::~CallRinger()
{
    // The controller would report None while it goes; the effects go with this object anyway.
    m_controller.reset();
}

QUrl CallRinger::incomingSound()
{
    return QUrl(QStringLiteral("qrc:/qt/qml/Tavelin/LiveCalls/sounds/ring_incoming.wav"));
}

QUrl CallRinger::outgoingSound()
{
    return QUrl(QStringLiteral("qrc:/qt/qml/Tavelin/LiveCalls/sounds/ring_outgoing.wav"));
}

void CallRinger::setState(AppState* state)
{
    if (state == m_state)
        return;
    // The old controller goes first so that it cannot report again; then None silences whatever it
    // left ringing before the new state takes over.
    m_controller.reset();
    _apply(RingKind::None);
    m_state = state;
    if (state)
        m_controller = std::make_unique<RingingController>(*state, [this](RingKind kind) { _apply(kind); });
    Q_EMIT stateChanged();
}

QString CallRinger::ringing() const
{
    switch (m_kind) {
    case RingKind::Incoming:
        return QStringLiteral("incoming");
    case RingKind::Outgoing:
        return QStringLiteral("outgoing");
    case RingKind::None:
        break;
    }
    return {};
}

bool CallRinger::playing() const
{
    return (m_incoming && m_incoming->isPlaying()) || (m_outgoing && m_outgoing->isPlaying());
}

// Null also means that this kind has not rung yet: the effect exists only after _ensureEffect.
QSoundEffect* CallRinger::effectFor(RingKind kind) const
{
    switch (kind) {
    case RingKind::Incoming:
        return m_incoming;
    case RingKind::Outgoing:
        return m_outgoing;
    case RingKind::None:
        break;
    }
    return nullptr;
}

QSoundEffect* CallRinger::_ensureEffect(RingKind kind)
{
    // A reference to the member pointer, so that the assignment below fills the right slot. The
    // status handler captures a copy of the pointer, not this local reference.
    QSoundEffect*& effect = kind == RingKind::Incoming ? m_incoming : m_outgoing;
    if (!effect) {
        effect = new QSoundEffect(this);
        effect->setLoopCount(QSoundEffect::Infinite);
        effect->setSource(kind == RingKind::Incoming ? incomingSound() : outgoingSound());
        connect(effect, &QSoundEffect::playingChanged, this, &CallRinger::playingChanged);
        // A ring asked for while the file still loads starts once it is ready, unless the
        // call moved on meanwhile.
        connect(effect, &QSoundEffect::statusChanged, this, [this, effect, kind] {
            if (effect->status() == QSoundEffect::Ready && m_kind == kind && !effect->isPlaying())
                effect->play();
        });
    }
    return effect;
}

void CallRinger::_apply(RingKind kind)
{
    if (kind == m_kind)
        return;
    if (QSoundEffect* playingNow = effectFor(m_kind))
        playingNow->stop();
    // Set before the effect is created, because the status handler compares m_kind with its own
    // kind to decide whether to play.
    m_kind = kind;
    if (kind != RingKind::None) {
        QSoundEffect* effect = _ensureEffect(kind);
        // An effect that has already loaded gives no further Ready change, so it must be started
        // here; one still loading is left to the handler.
        if (effect->status() == QSoundEffect::Ready)
            effect->play();
    }
    Q_EMIT ringingChanged();
}

} // namespace tavelin
