#pragma once

#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QTimer>

namespace tavelin {

// Shows the application window (Main.qml leaves it hidden) once the events already queued have
// run. A start whose session check finished while the QML loaded then opens straight on its
// first screen instead of drawing one frame of the splash and replacing it; a start that is
// still waiting shows the splash at once.
inline void showWindowAfterQueuedWork(QQmlApplicationEngine& engine)
{
    QTimer::singleShot(0, &engine, [&engine] {
        for (QObject* root : engine.rootObjects()) {
            if (auto* window = qobject_cast<QQuickWindow*>(root))
                window->show();
        }
    });
}

} // namespace tavelin
