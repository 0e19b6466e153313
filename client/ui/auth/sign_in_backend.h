#pragma once

#include "state/request_function.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace tavelin {

// What the sign-in, registration and profile screens need from the session. In the app it
// is AppState itself (through AppBridge); unit tests put a scripted one in its place.
class SignInBackend : public QObject {
    Q_OBJECT
    QML_ANONYMOUS

public:
    using QObject::QObject;

    // AppState::request: raises ApiFailure.
    virtual QCoro::Task<std::optional<Json>> request(QString method, QString path, std::optional<Json> body) = 0;
    // AppState::verify: stores the session; true for a new account.
    virtual QCoro::Task<bool> verify(QString email, QString code) = 0;
    // AppState::saveProfile: trims, strips the first "@" of the user name, sends, and for a new
    // user starts the messenger.
    virtual QCoro::Task<> saveProfile(QString displayName, QString username, QString bio,
                                      std::optional<QString> avatarUrl, bool includeAvatar) = 0;
    // AppState::uploadAttachment: returns the URL of the stored file.
    virtual QCoro::Task<QString> uploadAttachment(QByteArray bytes, QString mimeType, QString name) = 0;
    // The signed-in user's profile as the service last returned it (an object).
    virtual Json profile() const = 0;
};

} // namespace tavelin
