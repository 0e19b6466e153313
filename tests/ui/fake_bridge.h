#pragma once

#include "fake_backend.h"
#include "ui/app/app_bridge.h"

namespace tavelin::testing {

// An AppBridge whose session is scripted through a FakeBackend.
class FakeBridge final : public AppBridge {
public:
    FakeBackend backend;
    int logouts = 0;

    QCoro::Task<std::optional<Json>> request(QString method, QString path, std::optional<Json> body) override
    {
        return backend.request(std::move(method), std::move(path), std::move(body));
    }
    QCoro::Task<bool> verify(QString email, QString code) override { return backend.verify(email, code); }
    QCoro::Task<> saveProfile(QString displayName, QString username, QString bio, std::optional<QString> avatarUrl,
                              bool includeAvatar) override
    {
        return backend.saveProfile(displayName, username, bio, avatarUrl, includeAvatar);
    }
    QCoro::Task<QString> uploadAttachment(QByteArray bytes, QString mimeType, QString name) override
    {
        return backend.uploadAttachment(std::move(bytes), std::move(mimeType), std::move(name));
    }
    Json profile() const override { return backend.profile(); }
    void logout() override { ++logouts; }

    void show(Screen screen, QString name = {}, bool isAdmin = false, RootLook look = defaultLook())
    {
        setState(true, screen, std::move(name), isAdmin, std::move(look));
    }
    static RootLook defaultLook()
    {
        RootLook look;
        look.accent = QColor::fromRgba(0xFF2AABEE);
        return look;
    }
};

} // namespace tavelin::testing
