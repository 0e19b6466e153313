/*
 * Reports an alert for a given item to the accessibility layer, doing nothing without one.
 */
#include "live_calls/accessible_alert.h"

#include <QAccessible>
#include <QQuickItem>

namespace tavelin {

void AccessibleAlert::raise(QQuickItem* item) const
{
    // Building the event needs a real object, and without an active accessibility client nobody
    // would receive it.
    if (!item || !QAccessible::isActive())
        return;
    QAccessibleEvent event(item, QAccessible::Alert);
    QAccessible::updateAccessibility(&event);
}

} // namespace tavelin
