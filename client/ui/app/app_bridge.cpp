#include "ui/app/app_bridge.h"

namespace tavelin {

void AppBridge::setState(bool initialized, Screen screen, QString displayName, bool isAdmin, RootLook look)
{
    m_initialized = initialized;
    m_screen = screen;
    m_displayName = std::move(displayName);
    m_isAdmin = isAdmin;
    m_look = std::move(look);
    Q_EMIT changed();
}

void AppBridge::setAvatarSource(QUrl source)
{
    if (m_avatarSource == source)
        return;
    m_avatarSource = std::move(source);
    Q_EMIT changed();
}

void AppBridge::setAppState(AppState* state)
{
    if (m_appState == state)
        return;
    m_appState = state;
    Q_EMIT changed();
}

} // namespace tavelin
