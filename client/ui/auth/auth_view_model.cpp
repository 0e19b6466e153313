#include "ui/auth/auth_view_model.h"

#include "state/api_failure.h"
#include "ui/common/error_text.h"

#include <QRegularExpression>

namespace tavelin {

namespace {
constexpr int kDefaultRetrySeconds = 60;

QString invalidEmailText() { return QStringLiteral("Введите корректный email."); }
QString shortCodeText() { return QStringLiteral("Введите 6 цифр из письма."); }

bool looksLikeEmail(const QString& email)
{
    static const QRegularExpression pattern(QStringLiteral("\\A[^\\s@]+@[^\\s@]+\\.[^\\s@]+\\z"),
                                            QRegularExpression::UseUnicodePropertiesOption);
    return pattern.match(email).hasMatch();
}

// retryAfterSeconds: absent or null means 60; a number is truncated; anything else is malformed.
int retryAfter(const Json& answer)
{
    const auto it = answer.find("retryAfterSeconds");
    if (it == answer.end() || it->is_null())
        return kDefaultRetrySeconds;
    if (it->is_number_integer())
        return int(std::clamp<Json::number_integer_t>(it->get<Json::number_integer_t>(), -86400, 86400));
    if (it->is_number())
        return int(std::clamp(it->get<double>(), -86400.0, 86400.0));
    throw ApiFailure(QStringLiteral("Сервер вернул неожиданный ответ."));
}
} // namespace

AuthViewModel::AuthViewModel(QObject* parent)
    : AuthViewModel(nullptr, [] { return std::make_unique<QtTicker>(); }, parent)
{
}

AuthViewModel::AuthViewModel(SignInBackend* backend, TickerFactory tickers, QObject* parent)
    : QObject(parent), m_backend(backend), m_tickers(std::move(tickers))
{
}

AuthViewModel::~AuthViewModel() = default;

void AuthViewModel::setBackend(SignInBackend* backend)
{
    if (m_backend == backend)
        return;
    m_backend = backend;
    Q_EMIT backendChanged();
}

void AuthViewModel::setRegistration(bool registration)
{
    if (m_registration == registration)
        return;
    m_registration = registration;
    Q_EMIT registrationChanged();
    Q_EMIT stateChanged();
}

void AuthViewModel::setEmail(const QString& email)
{
    if (m_email == email)
        return;
    m_email = email;
    Q_EMIT emailChanged();
    // The complaint about the address goes once the address is one.
    if (m_error == invalidEmailText() && looksLikeEmail(m_email.trimmed())) {
        m_error.clear();
        Q_EMIT stateChanged();
    }
}

void AuthViewModel::setCode(const QString& code)
{
    QString digits;
    for (const QChar c : code) {
        if (c >= u'0' && c <= u'9' && digits.size() < 6)
            digits += c;
    }
    if (m_code == digits) {
        if (code != digits)
            Q_EMIT codeChanged(); // let the field drop what was refused
        return;
    }
    m_code = digits;
    Q_EMIT codeChanged();
    // "Six digits" is answered by the sixth digit.
    if (m_error == shortCodeText() && m_code.size() == 6) {
        m_error.clear();
        Q_EMIT stateChanged();
    }
}

QString AuthViewModel::title() const
{
    if (m_sent)
        return QStringLiteral("Подтверждение email");
    return m_registration ? QStringLiteral("Регистрация") : QStringLiteral("Вход в Tavelin");
}

QString AuthViewModel::subtitle() const
{
    if (m_sent)
        return QStringLiteral("Код отправлен на ") + m_email.trimmed();
    return m_registration ? QStringLiteral("Начните с подтверждения email")
                          : QStringLiteral("Войдите в аккаунт, чтобы продолжить");
}

QString AuthViewModel::modeLinkText() const
{
    return m_registration ? QStringLiteral("Уже есть аккаунт? Войти") : QStringLiteral("Нет аккаунта? Зарегистрироваться");
}

QString AuthViewModel::resendLabel() const
{
    if (m_countdown >= 1)
        return QStringLiteral("Отправить повторно через %1 с").arg(m_countdown);
    return QStringLiteral("Отправить код повторно");
}

void AuthViewModel::submit()
{
    // The coroutine handles its own errors; nothing escapes it, so it may run on its own.
    [](QPointer<AuthViewModel> self) -> QCoro::Task<> {
        if (self)
            co_await self->submitAsync();
    }(this);
}

QCoro::Task<> AuthViewModel::submitAsync()
{
    if (m_busy)
        co_return;
    const QString email = m_email.trimmed();
    if (!looksLikeEmail(email)) {
        m_error = invalidEmailText();
        Q_EMIT stateChanged();
        co_return;
    }
    if (m_sent && m_code.size() != 6) {
        m_error = shortCodeText();
        Q_EMIT stateChanged();
        co_return;
    }
    QPointer<SignInBackend> backend = m_backend;
    if (!backend) {
        m_error = QStringLiteral("Не удалось связаться с сервером. Проверьте подключение и адрес API.");
        Q_EMIT stateChanged();
        co_return;
    }
    m_busy = true;
    m_error.clear();
    Q_EMIT stateChanged();

    QPointer<AuthViewModel> self(this);
    QString failure;
    bool failed = false;
    try {
        if (m_sent) {
            co_await backend->verify(email, m_code);
            if (!self)
                co_return;
            Q_EMIT verified();
        } else {
            // Built before the co_await: g++ 12 rejects a braced list inside one.
            Json body = Json::object();
            body["email"] = email.toStdString();
            const std::optional<Json> answer =
                co_await backend->request(QStringLiteral("POST"), QStringLiteral("/auth/email/request-code"), body);
            if (!self)
                co_return;
            if (!answer || !answer->is_object())
                throw ApiFailure(QStringLiteral("Сервер вернул неожиданный ответ."));
            const int seconds = retryAfter(*answer);
            m_sent = true;
            m_countdown = seconds;
            _startCountdown();
        }
    } catch (...) {
        failed = true;
        failure = currentErrorText();
    }
    if (!self)
        co_return;
    if (failed)
        m_error = failure;
    m_busy = false;
    Q_EMIT stateChanged();
}

void AuthViewModel::resend()
{
    if (m_busy || m_countdown > 0)
        return;
    m_sent = false;
    Q_EMIT stateChanged();
    submit();
}

void AuthViewModel::changeAddress()
{
    if (m_busy)
        return;
    m_sent = false;
    m_code.clear();
    m_error.clear();
    Q_EMIT codeChanged();
    Q_EMIT stateChanged();
}

void AuthViewModel::_startCountdown()
{
    if (m_ticker)
        m_ticker->stop();
    m_ticker = m_tickers();
    m_ticker->start(1000, [this] { _tick(); });
}

void AuthViewModel::_tick()
{
    // The ticker belongs to this object and dies with it, so a closed page never ticks.
    if (m_countdown <= 1) {
        m_ticker->stop();
        m_countdown = 0;
    } else {
        --m_countdown;
    }
    Q_EMIT stateChanged();
}

} // namespace tavelin
