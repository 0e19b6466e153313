#pragma once

#include "ui/app/app_bridge.h"

namespace tavelin {

class AppState;

// AppBridge over the one AppState: re-reads the session and the preferences on every
// notification, and forwards the screens' operations.
class AppStateBridge final : public AppBridge {
    Q_OBJECT

public:
    explicit AppStateBridge(AppState& state, QObject* parent = nullptr);

    QCoro::Task<std::optional<Json>> request(QString method, QString path, std::optional<Json> body) override;
    QCoro::Task<bool> verify(QString email, QString code) override;
    QCoro::Task<> saveProfile(QString displayName, QString username, QString bio, std::optional<QString> avatarUrl,
                              bool includeAvatar) override;
    QCoro::Task<QString> uploadAttachment(QByteArray bytes, QString mimeType, QString name) override;
    Json profile() const override;
    void logout() override;

    // Re-reads everything the root shows.
    void refresh();

private:
    AppState& m_state;
};

} // namespace tavelin
