#pragma once

#include <QObject>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

namespace tavelin {

// Tells screen readers that an item needs the user's attention now (an incoming call), as an
// accessibility alert event of the item, which they read out whatever has the focus.
//     AccessibleAlert.raise(banner)
class AccessibleAlert : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;

    Q_INVOKABLE void raise(QQuickItem* item) const;
};

} // namespace tavelin
