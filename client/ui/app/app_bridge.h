#pragma once

#include "ui/app/root_look.h"
#include "ui/auth/sign_in_backend.h"

#include <QColor>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

namespace tavelin {

class AppState;

// What the application root shows, derived from the session and the preferences, plus the
// operations its screens call. AppStateBridge fills it from AppState on every change; tests
// and benchmarks may fill it by hand.
class AppBridge : public SignInBackend {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The application creates the bridge")
    Q_MOC_INCLUDE("state/app_state.h")
    // The one state object, for the screens' view-models; null where a test fills the bridge
    // by hand.
    Q_PROPERTY(tavelin::AppState* appState READ appState NOTIFY changed)
    Q_PROPERTY(bool initialized READ initialized NOTIFY changed)
    Q_PROPERTY(Screen screen READ screen NOTIFY changed)
    Q_PROPERTY(QString displayName READ displayName NOTIFY changed)
    // Where the signed-in user's picture loads from; empty when there is none.
    Q_PROPERTY(QUrl avatarSource READ avatarSource NOTIFY changed)
    Q_PROPERTY(bool isAdmin READ isAdmin NOTIFY changed)
    Q_PROPERTY(bool dark READ dark NOTIFY changed)
    Q_PROPERTY(QColor accent READ accent NOTIFY changed)
    Q_PROPERTY(qreal textScale READ textScale NOTIFY changed)
    Q_PROPERTY(bool animations READ animations NOTIFY changed)
    Q_PROPERTY(bool transparentBackground READ transparentBackground NOTIFY changed)
    Q_PROPERTY(QUrl backgroundSource READ backgroundSource NOTIFY changed)
    Q_PROPERTY(qreal backgroundOpacity READ backgroundOpacity NOTIFY changed)
    Q_PROPERTY(qreal backgroundShade READ backgroundShade NOTIFY changed)

public:
    // The home screen chosen from the session.
    enum class Screen { SignIn, Registration, Home };
    Q_ENUM(Screen)

    using SignInBackend::SignInBackend;

    AppState* appState() const { return m_appState; }
    bool initialized() const { return m_initialized; }
    Screen screen() const { return m_screen; }
    QString displayName() const { return m_displayName; }
    QUrl avatarSource() const { return m_avatarSource; }
    bool isAdmin() const { return m_isAdmin; }
    bool dark() const { return m_look.dark; }
    QColor accent() const { return m_look.accent; }
    qreal textScale() const { return m_look.textScale; }
    bool animations() const { return m_look.animations; }
    bool transparentBackground() const { return m_look.transparentBackground; }
    QUrl backgroundSource() const { return m_look.backgroundSource; }
    qreal backgroundOpacity() const { return m_look.backgroundOpacity; }
    qreal backgroundShade() const { return m_look.backgroundShade; }

    // Signs out; failures end signed out all the same.
    Q_INVOKABLE virtual void logout() = 0;

    void setState(bool initialized, Screen screen, QString displayName, bool isAdmin, RootLook look);
    void setAvatarSource(QUrl source);
    void setAppState(AppState* state);

Q_SIGNALS:
    void changed();

private:
    AppState* m_appState = nullptr;
    bool m_initialized = false;
    Screen m_screen = Screen::SignIn;
    QString m_displayName;
    QUrl m_avatarSource;
    bool m_isAdmin = false;
    RootLook m_look;
};

} // namespace tavelin
