#include "messenger_motion.h"

#include <QAccessible>
#include <QJSEngine>
#include <QPointer>
#include <QQmlEngine>

namespace tavelin {

namespace {

bool environmentSwitch(const char* name) { return qEnvironmentVariableIntValue(name) == 1; }

bool platformAccessibleNavigation()
{
    return QAccessible::isActive() || environmentSwitch("TAVELIN_ACCESSIBLE_NAVIGATION");
}

bool platformAnimationsDisabled()
{
    // Qt 6.4 offers no public query of the desktop's "reduce motion" wish (QStyleHints has
    // none, the platform theme's effects hint is private API), so the desktop says it through
    // the same environment switch the design system's Theme reads.
    return environmentSwitch("TAVELIN_REDUCE_MOTION");
}

// Follows Qt's accessibility switching on and off (an AT-SPI client arriving or leaving).
class ActivationObserver final : public QAccessible::ActivationObserver {
public:
    void accessibilityActiveChanged(bool) override
    {
        if (MessengerMotion* motion = MessengerMotion::instance())
            motion->refresh();
    }
};

QPointer<MessengerMotion>& sharedInstance()
{
    static QPointer<MessengerMotion> motion;
    return motion;
}

ActivationObserver& observer()
{
    static ActivationObserver activation;
    return activation;
}

} // namespace

MessengerMotion::MessengerMotion(QObject* parent) : QObject(parent)
{
    m_accessibleNavigation = platformAccessibleNavigation();
    m_animationsDisabled = platformAnimationsDisabled();
    QAccessible::installActivationObserver(&observer());
}

MessengerMotion::~MessengerMotion()
{
    if (sharedInstance() == this)
        QAccessible::removeActivationObserver(&observer());
}

MessengerMotion* MessengerMotion::instance()
{
    QPointer<MessengerMotion>& motion = sharedInstance();
    if (!motion && QCoreApplication::instance())
        motion = new MessengerMotion(QCoreApplication::instance());
    return motion;
}

MessengerMotion* MessengerMotion::create(QQmlEngine*, QJSEngine*)
{
    MessengerMotion* motion = instance();
    // Owned by the application, shared by every engine: no engine may delete it.
    QJSEngine::setObjectOwnership(motion, QJSEngine::CppOwnership);
    return motion;
}

void MessengerMotion::setAccessibleNavigation(bool on)
{
    if (m_accessibleNavigation == on)
        return;
    m_accessibleNavigation = on;
    Q_EMIT allowedChanged();
}

void MessengerMotion::setAnimationsDisabled(bool on)
{
    if (m_animationsDisabled == on)
        return;
    m_animationsDisabled = on;
    Q_EMIT allowedChanged();
}

void MessengerMotion::refresh()
{
    const bool navigation = platformAccessibleNavigation();
    const bool disabled = platformAnimationsDisabled();
    if (navigation == m_accessibleNavigation && disabled == m_animationsDisabled)
        return;
    m_accessibleNavigation = navigation;
    m_animationsDisabled = disabled;
    Q_EMIT allowedChanged();
}

} // namespace tavelin
