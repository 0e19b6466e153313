#pragma once

#include "ui/auth/sign_in_backend.h"
#include "ui/common/ticker.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace tavelin {

// The state of the e-mail code sign-in page: the e-mail step, the code step, the resend
// countdown, the busy flag and the error under the form.
class AuthViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(tavelin::SignInBackend* backend READ backend WRITE setBackend NOTIFY backendChanged)
    Q_PROPERTY(bool registration READ registration WRITE setRegistration NOTIFY registrationChanged)
    Q_PROPERTY(QString email READ email WRITE setEmail NOTIFY emailChanged)
    Q_PROPERTY(QString code READ code WRITE setCode NOTIFY codeChanged)
    Q_PROPERTY(bool sent READ sent NOTIFY stateChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY stateChanged)
    Q_PROPERTY(int countdown READ countdown NOTIFY stateChanged)
    Q_PROPERTY(QString error READ error NOTIFY stateChanged)
    Q_PROPERTY(QString title READ title NOTIFY stateChanged)
    Q_PROPERTY(QString subtitle READ subtitle NOTIFY stateChanged)
    Q_PROPERTY(QString modeLinkText READ modeLinkText NOTIFY registrationChanged)
    Q_PROPERTY(QString resendLabel READ resendLabel NOTIFY stateChanged)
    Q_PROPERTY(bool resendEnabled READ resendEnabled NOTIFY stateChanged)

public:
    explicit AuthViewModel(QObject* parent = nullptr);
    AuthViewModel(SignInBackend* backend, TickerFactory tickers, QObject* parent = nullptr);
    ~AuthViewModel() override;

    SignInBackend* backend() const { return m_backend; }
    void setBackend(SignInBackend* backend);
    bool registration() const { return m_registration; }
    void setRegistration(bool registration);
    QString email() const { return m_email; }
    void setEmail(const QString& email);
    QString code() const { return m_code; }
    // Keeps digits only, at most six: the code field refuses anything else.
    void setCode(const QString& code);

    bool sent() const { return m_sent; }
    bool busy() const { return m_busy; }
    int countdown() const { return m_countdown; }
    QString error() const { return m_error; }
    QString title() const;
    QString subtitle() const;
    QString modeLinkText() const;
    QString resendLabel() const;
    bool resendEnabled() const { return m_countdown <= 0 && !m_busy; }
    bool timerRunning() const { return m_ticker && m_ticker->active(); }

    // The page's one action: requests a code in the e-mail step, verifies it in the code step.
    Q_INVOKABLE void submit();
    Q_INVOKABLE void resend();
    Q_INVOKABLE void changeAddress();

    // submit() as an awaitable, for tests.
    QCoro::Task<> submitAsync();

Q_SIGNALS:
    void backendChanged();
    void registrationChanged();
    void emailChanged();
    void codeChanged();
    void stateChanged();
    // The code was accepted: the page closes every page above the first one.
    void verified();

private:
    void _startCountdown();
    void _tick();

    QPointer<SignInBackend> m_backend;
    TickerFactory m_tickers;
    std::unique_ptr<Ticker> m_ticker;
    bool m_registration = false;
    QString m_email;
    QString m_code;
    bool m_sent = false;
    bool m_busy = false;
    int m_countdown = 0;
    QString m_error;
};

} // namespace tavelin
