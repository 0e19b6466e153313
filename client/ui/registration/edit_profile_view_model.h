#pragma once

#include "ui/auth/sign_in_backend.h"

#include <QPointer>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

namespace tavelin {

// Later editing of the public profile: name, user name, about text and avatar, prefilled
// from the profile the first time a backend is set.
class EditProfileViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(tavelin::SignInBackend* backend READ backend WRITE setBackend NOTIFY backendChanged)
    Q_PROPERTY(QString name MEMBER m_name NOTIFY fieldsChanged)
    Q_PROPERTY(QString username MEMBER m_username NOTIFY fieldsChanged)
    Q_PROPERTY(QString bio MEMBER m_bio NOTIFY fieldsChanged)
    Q_PROPERTY(QString nameError READ nameError NOTIFY stateChanged)
    Q_PROPERTY(QString usernameError READ usernameError NOTIFY stateChanged)
    Q_PROPERTY(QString avatarUrl READ avatarUrl NOTIFY stateChanged)
    Q_PROPERTY(bool avatarChanged READ avatarChanged NOTIFY stateChanged)
    Q_PROPERTY(bool saving READ saving NOTIFY stateChanged)
    Q_PROPERTY(bool uploading READ uploading NOTIFY stateChanged)
    Q_PROPERTY(QString error READ error NOTIFY stateChanged)

public:
    explicit EditProfileViewModel(QObject* parent = nullptr);

    SignInBackend* backend() const { return m_backend; }
    void setBackend(SignInBackend* backend);
    void setFields(QString name, QString username, QString bio);
    QString name() const { return m_name; }
    QString username() const { return m_username; }
    QString bio() const { return m_bio; }

    QString nameError() const { return m_nameError; }
    QString usernameError() const { return m_usernameError; }
    QString avatarUrl() const { return m_avatarUrl.value_or(QString()); }
    bool avatarChanged() const { return m_avatarChanged; }
    bool saving() const { return m_saving; }
    bool uploading() const { return m_uploading; }
    QString error() const { return m_error; }

    Q_INVOKABLE void save();
    Q_INVOKABLE void chooseAvatar(const QUrl& file);
    QCoro::Task<> saveAsync();
    QCoro::Task<> chooseAvatarAsync(QUrl file);

Q_SIGNALS:
    void backendChanged();
    void fieldsChanged();
    void stateChanged();
    // Saved: the page closes.
    void saved();

private:
    QPointer<SignInBackend> m_backend;
    bool m_prefilled = false;
    QString m_name;
    QString m_username;
    QString m_bio;
    QString m_nameError;
    QString m_usernameError;
    std::optional<QString> m_avatarUrl;
    bool m_avatarChanged = false;
    bool m_saving = false;
    bool m_uploading = false;
    QString m_error;
};

} // namespace tavelin
