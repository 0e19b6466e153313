#pragma once

// MessengerMotion: the messenger screens' own motion check (singleton of Tavelin.LiveMessenger).
//
//     import Tavelin.LiveMessenger
//     duration: MessengerMotion.allowed ? 220 : 0
//
// `allowed` is false while the platform asks for accessible navigation (an assistive
// technology reads the screen) or asks to disable animations; it ignores the user's
// "animations" preference, which acts through the design system's Theme.motionAllowed.
//
// Where the desktop says so: accessible navigation is Qt's accessibility being active (a
// screen reader connected over AT-SPI, or QT_LINUX_ACCESSIBILITY_ALWAYS_ON), or the
// environment switch TAVELIN_ACCESSIBLE_NAVIGATION=1; disabling animations is
// TAVELIN_REDUCE_MOTION=1 (the switch the design system reads too: Qt 6.4 has no public
// reduced-motion query). Tests may set both inputs directly.

#include <QObject>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

namespace tavelin {

class MessengerMotion : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool accessibleNavigation READ accessibleNavigation WRITE setAccessibleNavigation NOTIFY allowedChanged)
    Q_PROPERTY(bool animationsDisabled READ animationsDisabled WRITE setAnimationsDisabled NOTIFY allowedChanged)
    Q_PROPERTY(bool allowed READ allowed NOTIFY allowedChanged)

public:
    // No default constructor: QML then makes its singleton through create(), the shared instance.
    explicit MessengerMotion(QObject* parent);
    ~MessengerMotion() override;

    // The one instance every engine of the process shares, so that C++ and QML agree.
    static MessengerMotion* instance();
    static MessengerMotion* create(QQmlEngine*, QJSEngine*);

    bool accessibleNavigation() const { return m_accessibleNavigation; }
    void setAccessibleNavigation(bool on);
    bool animationsDisabled() const { return m_animationsDisabled; }
    void setAnimationsDisabled(bool on);
    bool allowed() const { return !m_accessibleNavigation && !m_animationsDisabled; }

    // Reads the platform again (the accessibility state follows by itself).
    Q_INVOKABLE void refresh();

Q_SIGNALS:
    void allowedChanged();

private:
    bool m_accessibleNavigation = false;
    bool m_animationsDisabled = false;
};

} // namespace tavelin
