#pragma once

#include "ui/auth/sign_in_backend.h"

#include <QPointer>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

namespace tavelin {

// The last step of creating an account: display name, user name, optional avatar and about
// text. On a wide window the form has one name field and no avatar or about text.
class RegistrationViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(tavelin::SignInBackend* backend READ backend WRITE setBackend NOTIFY backendChanged)
    Q_PROPERTY(bool wide MEMBER m_wide NOTIFY wideChanged)
    Q_PROPERTY(QString firstName MEMBER m_firstName NOTIFY fieldsChanged)
    Q_PROPERTY(QString lastName MEMBER m_lastName NOTIFY fieldsChanged)
    Q_PROPERTY(QString username MEMBER m_username NOTIFY fieldsChanged)
    Q_PROPERTY(QString about MEMBER m_about NOTIFY fieldsChanged)
    Q_PROPERTY(QString firstNameError READ firstNameError NOTIFY stateChanged)
    Q_PROPERTY(QString usernameError READ usernameError NOTIFY stateChanged)
    Q_PROPERTY(bool saving READ saving NOTIFY stateChanged)
    Q_PROPERTY(bool uploading READ uploading NOTIFY stateChanged)
    Q_PROPERTY(QString avatarUrl READ avatarUrl NOTIFY stateChanged)
    Q_PROPERTY(QString error READ error NOTIFY stateChanged)
    Q_PROPERTY(QString emailText READ emailText NOTIFY backendChanged)
    Q_PROPERTY(bool emailKnown READ emailKnown NOTIFY backendChanged)

public:
    explicit RegistrationViewModel(QObject* parent = nullptr);

    SignInBackend* backend() const { return m_backend; }
    void setBackend(SignInBackend* backend);
    void setWide(bool wide);
    void setFields(QString firstName, QString lastName, QString username, QString about);

    QString firstNameError() const { return m_firstNameError; }
    QString usernameError() const { return m_usernameError; }
    bool saving() const { return m_saving; }
    bool uploading() const { return m_uploading; }
    QString avatarUrl() const { return m_avatarUrl.value_or(QString()); }
    QString error() const { return m_error; }
    bool emailKnown() const;
    // The confirmed address, or "Email не подтверждён".
    QString emailText() const;

    Q_INVOKABLE void save();
    Q_INVOKABLE void chooseAvatar(const QUrl& file);
    QCoro::Task<> saveAsync();
    QCoro::Task<> chooseAvatarAsync(QUrl file);

Q_SIGNALS:
    void backendChanged();
    void wideChanged();
    void fieldsChanged();
    void stateChanged();
    // The profile is saved: the page closes every page above the first one.
    void saved();

private:
    bool _validate();

    QPointer<SignInBackend> m_backend;
    bool m_wide = false;
    QString m_firstName;
    QString m_lastName;
    QString m_username;
    QString m_about;
    QString m_firstNameError;
    QString m_usernameError;
    bool m_saving = false;
    bool m_uploading = false;
    std::optional<QString> m_avatarUrl;
    QString m_error;
};

} // namespace tavelin
