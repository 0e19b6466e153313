#include "ui/app/app_state_bridge.h"

#include "state/app_state.h"
#include "ui/app/media_image_provider.h"

#include <QGuiApplication>
#include <QPalette>

namespace tavelin {

namespace {
// Qt 6.4 has no colour-scheme query; a dark window palette is the system's dark mode.
bool systemPrefersDark()
{
    return QGuiApplication::palette().color(QPalette::Window).lightness() < 128;
}
} // namespace

AppStateBridge::AppStateBridge(AppState& state, QObject* parent) : AppBridge(parent), m_state(state)
{
    connect(&state, &AppState::changed, this, &AppStateBridge::refresh);
    connect(&state, &AppState::initializedChanged, this, &AppStateBridge::refresh);
    setAppState(&state);
    refresh();
}

void AppStateBridge::refresh()
{
    Screen screen = Screen::SignIn;
    switch (m_state.sessionState()) {
    case AppState::SessionState::SignedOut: screen = Screen::SignIn; break;
    case AppState::SessionState::NotRegistered: screen = Screen::Registration; break;
    case AppState::SessionState::SignedIn: screen = Screen::Home; break;
    }
    const Json& profile = m_state.profile();
    const auto admin = profile.is_object() ? profile.find("isAdmin") : profile.end();
    const bool isAdmin = profile.is_object() && admin != profile.end() && admin->is_boolean() && admin->get<bool>();

    // A preference of the wrong kind makes its getter raise; the root then shows the default.
    RootThemeMode mode = RootThemeMode::Dark;
    QColor accent = QColor::fromRgba(0xFF2AABEE);
    double fontSize = 14;
    try { // NOLINT(bugprone-empty-catch)
        switch (m_state.themeMode()) {
        case AppState::ThemeMode::Light: mode = RootThemeMode::Light; break;
        case AppState::ThemeMode::System: mode = RootThemeMode::System; break;
        case AppState::ThemeMode::Dark: mode = RootThemeMode::Dark; break;
        }
    } catch (const std::exception&) {
    }
    try {
        accent = m_state.accent();
    } catch (const std::exception&) {
    }
    try {
        fontSize = m_state.fontSize();
    } catch (const std::exception&) {
    }
    const auto avatar = profile.is_object() ? profile.find("avatarUrl") : profile.end();
    const QString avatarUrl = profile.is_object() && avatar != profile.end() && avatar->is_string()
        ? QString::fromStdString(avatar->get<std::string>())
        : QString();
    setAvatarSource(MediaImageProvider::sourceFor(avatarUrl));
    setState(m_state.initialized(), screen, m_state.displayName(), isAdmin,
             rootLook(m_state.appearance(), mode, systemPrefersDark(), accent, fontSize));
}

QCoro::Task<std::optional<Json>> AppStateBridge::request(QString method, QString path, std::optional<Json> body)
{
    return m_state.request(std::move(method), std::move(path), std::move(body), true);
}

QCoro::Task<bool> AppStateBridge::verify(QString email, QString code)
{
    return m_state.verify(std::move(email), std::move(code));
}

QCoro::Task<> AppStateBridge::saveProfile(QString displayName, QString username, QString bio,
                                          std::optional<QString> avatarUrl, bool includeAvatar)
{
    // The state trims, sends, keeps the answer as the profile and starts (or reloads) the
    // messenger under the session it already holds; its notification re-reads the root.
    return m_state.saveProfile(std::move(displayName), std::move(username), std::move(bio), std::move(avatarUrl),
                               includeAvatar);
}

QCoro::Task<QString> AppStateBridge::uploadAttachment(QByteArray bytes, QString mimeType, QString name)
{
    auto uploading = m_state.uploadAttachment(std::move(bytes), std::move(mimeType), std::move(name));
    const MessageAttachment stored = co_await std::move(uploading);
    co_return stored.url;
}

Json AppStateBridge::profile() const { return m_state.profile(); }

void AppStateBridge::logout()
{
    [](QPointer<AppStateBridge> self, AppState* state) -> QCoro::Task<> {
        try {
            co_await state->logout();
        } catch (...) { // NOLINT(bugprone-empty-catch): logout ends signed out whatever happens
        }
        if (self)
            self->refresh();
    }(this, &m_state);
}

} // namespace tavelin
