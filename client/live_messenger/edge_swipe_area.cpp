/*
 * Turns mouse events into a horizontal drag that starts near the left edge. Events reach the same
 * press, move and release helpers by two routes: through the child filter while a child holds the
 * pointer, and through the item's own handlers otherwise. A press only marks a candidate; a later
 * move either drops it or makes it a drag, which ends once, by release or by losing the grab.
 */
#include "edge_swipe_area.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QStyleHints>

#include <cmath>

namespace tavelin {

EdgeSwipeArea::EdgeSwipeArea(QQuickItem* parent) : QQuickItem(parent)
{
    // Without this flag Qt never calls childMouseEventFilter, and presses on children would go
    // unseen.
    setFiltersChildMouseEvents(true);
    setAcceptedMouseButtons(Qt::LeftButton);
}

void EdgeSwipeArea::setEdgeWidth(qreal width)
{
    if (qFuzzyCompare(m_edgeWidth, width))
        return;
    m_edgeWidth = width;
    Q_EMIT edgeWidthChanged();
}

void EdgeSwipeArea::_setDragging(bool dragging)
{
    if (m_dragging == dragging)
        return;
    m_dragging = dragging;
    Q_EMIT draggingChanged();
}

void EdgeSwipeArea::_sample(qreal x, quint64 timestamp)
{
    // Events sharing a timestamp only update the position, which avoids dividing by zero.
    // Timestamps are in milliseconds, hence the 1000: moving 10 pixels in 10 ms gives 1000 px/s,
    // and after a previous 500 the result is 0.6 * 1000 + 0.4 * 500 = 800.
    if (timestamp > m_lastTime) {
        const qreal instant = (x - m_lastX) * 1000.0 / qreal(timestamp - m_lastTime);
        // A light smoothing, so one uneven step does not decide a fling.
        m_velocity = m_lastTime == 0 ? instant : 0.6 * instant + 0.4 * m_velocity;
    }
    m_lastX = x;
    m_lastTime = timestamp;
}

bool EdgeSwipeArea::_press(QPointF scenePosition, quint64 timestamp)
{
    const QPointF local = mapFromScene(scenePosition);
    m_pressAt = local;
    // "Within 28 pixels": a press at x = 28 still counts.
    m_candidate = isEnabled() && local.x() >= 0 && local.x() <= m_edgeWidth;
    m_velocity = 0;
    m_lastTime = 0;
    _sample(local.x(), timestamp);
    return false;
}

bool EdgeSwipeArea::_move(QPointF scenePosition, quint64 timestamp)
{
    const QPointF local = mapFromScene(scenePosition);
    _sample(local.x(), timestamp);
    if (m_dragging) {
        Q_EMIT dragMoved(local.x() - m_pressAt.x());
        return true;
    }
    if (!m_candidate)
        return false;
    const qreal dx = local.x() - m_pressAt.x();
    const qreal dy = local.y() - m_pressAt.y();
    const int threshold = QGuiApplication::styleHints()->startDragDistance();
    // With a threshold of 10, dx = 5 and dy = 12 end the candidacy until the next press, so later
    // sideways movement cannot start a drag.
    if (std::abs(dy) > threshold && std::abs(dy) > std::abs(dx)) {
        m_candidate = false; // a vertical gesture: the content's
        return false;
    }
    // An exact diagonal beyond the threshold passes both checks and becomes a drag.
    if (std::abs(dx) <= threshold || std::abs(dx) < std::abs(dy))
        return false;
    m_candidate = false;
    // Taken over from the content, which sees its press cancelled.
    grabMouse();
    _setDragging(true);
    Q_EMIT dragStarted();
    // The distance counts from the press, so the first report already exceeds the threshold.
    Q_EMIT dragMoved(dx);
    return true;
}

void EdgeSwipeArea::_release(QPointF scenePosition, quint64 timestamp)
{
    m_candidate = false;
    if (!m_dragging)
        return;
    const QPointF local = mapFromScene(scenePosition);
    _sample(local.x(), timestamp);
    // A pause before letting go leaves no speed.
    _setDragging(false);
    Q_EMIT dragEnded(m_velocity);
}

bool EdgeSwipeArea::childMouseEventFilter(QQuickItem*, QEvent* event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton)
            _press(mouse->scenePosition(), mouse->timestamp());
        return false;
    }
    case QEvent::MouseMove: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        return (mouse->buttons() & Qt::LeftButton) && _move(mouse->scenePosition(), mouse->timestamp());
    }
    case QEvent::MouseButtonRelease: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (m_dragging) {
            _release(mouse->scenePosition(), mouse->timestamp());
            return true;
        }
        // The child still receives this release, so its tap can complete.
        m_candidate = false;
        return false;
    }
    default:
        return false;
    }
}

// Presses on no child land here: within the edge they may become the drag.
void EdgeSwipeArea::mousePressEvent(QMouseEvent* event)
{
    _press(event->scenePosition(), event->timestamp());
    // Ignoring the press lets it travel on to items underneath; accepting it brings the following
    // moves here.
    if (!m_candidate) {
        event->ignore();
        return;
    }
    event->accept();
}

void EdgeSwipeArea::mouseMoveEvent(QMouseEvent* event)
{
    if (!_move(event->scenePosition(), event->timestamp()) && !m_dragging)
        event->ignore();
}

void EdgeSwipeArea::mouseReleaseEvent(QMouseEvent* event)
{
    _release(event->scenePosition(), event->timestamp());
}

void EdgeSwipeArea::mouseUngrabEvent()
{
    // Something else took the pointer: the drag ends where it is, without speed.
    m_candidate = false;
    // After a normal release the flag is already cleared, so the ungrab that follows emits no
    // second dragEnded.
    if (m_dragging) {
        _setDragging(false);
        Q_EMIT dragEnded(0);
    }
}

} // namespace tavelin
