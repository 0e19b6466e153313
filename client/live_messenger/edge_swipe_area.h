#pragma once

// EdgeSwipeArea: the gesture of the messenger's swipe back. Like a Flickable it watches the
// pointer events of everything inside it before they arrive there: a press is left to the
// content (so a button at the edge still takes its tap), and only once a press that began
// within `edgeWidth` of the left edge moves to the right past the drag threshold, more
// sideways than up or down, does the area take the pointer over from the content and report
// the drag. The release velocity comes from the events' own timestamps.
//     EdgeSwipeArea { edgeWidth: 28; onDragStarted: …; onDragMoved: (dx) => …; onDragEnded: (vx) => … }

#include <QPointF>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

class QMouseEvent;

namespace tavelin {

class EdgeSwipeArea : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(qreal edgeWidth READ edgeWidth WRITE setEdgeWidth NOTIFY edgeWidthChanged)
    Q_PROPERTY(bool dragging READ dragging NOTIFY draggingChanged)

public:
    explicit EdgeSwipeArea(QQuickItem* parent = nullptr);

    qreal edgeWidth() const { return m_edgeWidth; }
    void setEdgeWidth(qreal width);
    bool dragging() const { return m_dragging; }

Q_SIGNALS:
    void edgeWidthChanged();
    void draggingChanged();
    void dragStarted();
    // How far right of the press the pointer is now.
    void dragMoved(qreal translationX);
    // Pixels per second to the right at the release (negative: to the left).
    void dragEnded(qreal velocityX);

protected:
    bool childMouseEventFilter(QQuickItem* item, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseUngrabEvent() override;

private:
    // Returns whether the area now has the drag.
    bool _press(QPointF scenePosition, quint64 timestamp);
    bool _move(QPointF scenePosition, quint64 timestamp);
    void _release(QPointF scenePosition, quint64 timestamp);
    void _sample(qreal x, quint64 timestamp);
    void _setDragging(bool dragging);

    qreal m_edgeWidth = 28;
    bool m_candidate = false;
    bool m_dragging = false;
    QPointF m_pressAt;
    // The last two positions and times, for the release velocity.
    qreal m_lastX = 0;
    quint64 m_lastTime = 0;
    qreal m_velocity = 0;
};

} // namespace tavelin
