#include "ui/registration/registration_view_model.h"

#include "state/api_failure.h"
#include "ui/common/error_text.h"
#include "ui/registration/avatar_upload.h"
#include "ui/registration/profile_rules.h"

namespace tavelin {

RegistrationViewModel::RegistrationViewModel(QObject* parent) : QObject(parent) {}

void RegistrationViewModel::setBackend(SignInBackend* backend)
{
    if (m_backend == backend)
        return;
    m_backend = backend;
    Q_EMIT backendChanged();
}

void RegistrationViewModel::setWide(bool wide)
{
    if (m_wide == wide)
        return;
    m_wide = wide;
    Q_EMIT wideChanged();
}

void RegistrationViewModel::setFields(QString firstName, QString lastName, QString username, QString about)
{
    m_firstName = std::move(firstName);
    m_lastName = std::move(lastName);
    m_username = std::move(username);
    m_about = std::move(about);
    Q_EMIT fieldsChanged();
}

bool RegistrationViewModel::emailKnown() const
{
    if (!m_backend)
        return false;
    const Json profile = m_backend->profile();
    const auto it = profile.find("email");
    return it != profile.end() && it->is_string() && !it->get<std::string>().empty();
}

QString RegistrationViewModel::emailText() const
{
    if (!emailKnown())
        return QStringLiteral("Email не подтверждён");
    return QString::fromStdString(m_backend->profile()["email"].get<std::string>());
}

bool RegistrationViewModel::_validate()
{
    m_firstNameError = profile_rules::nameError(m_firstName);
    m_usernameError = profile_rules::usernameError(
        m_username, m_wide ? profile_rules::kUsernameMessageDesktop : profile_rules::kUsernameMessagePhone);
    Q_EMIT stateChanged();
    return m_firstNameError.isEmpty() && m_usernameError.isEmpty();
}

void RegistrationViewModel::save()
{
    [](QPointer<RegistrationViewModel> self) -> QCoro::Task<> {
        if (self)
            co_await self->saveAsync();
    }(this);
}

QCoro::Task<> RegistrationViewModel::saveAsync()
{
    if (m_saving || !_validate())
        co_return;
    m_saving = true;
    m_error.clear();
    Q_EMIT stateChanged();

    // The wide form has a single name field: the last name stays empty there.
    const QString lastName = m_wide ? QString() : m_lastName.trimmed();
    const QString displayName = (m_firstName.trimmed() + u' ' + lastName).trimmed();
    QPointer<RegistrationViewModel> self(this);
    QPointer<SignInBackend> backend = m_backend;
    QString failure;
    bool failed = false;
    try {
        if (!backend)
            throw ApiFailure(QStringLiteral("Сессия не найдена. Войдите снова."));
        // Arguments prepared as plain locals: g++ 12 destroys a ?: temporary written inside
        // a co_await operand twice (tests/app/coroutine_rules_test.cpp).
        const QString about = m_wide ? QString() : m_about;
        const QString username = m_username;
        const std::optional<QString> avatarUrl = m_avatarUrl;
        co_await backend->saveProfile(displayName, username, about, avatarUrl, avatarUrl.has_value());
        if (self)
            Q_EMIT self->saved();
    } catch (...) {
        failed = true;
        failure = currentErrorText();
    }
    if (!self)
        co_return;
    if (failed)
        m_error = failure;
    m_saving = false;
    Q_EMIT stateChanged();
}

void RegistrationViewModel::chooseAvatar(const QUrl& file)
{
    [](QPointer<RegistrationViewModel> self, QUrl file) -> QCoro::Task<> {
        if (self)
            co_await self->chooseAvatarAsync(file);
    }(this, file);
}

QCoro::Task<> RegistrationViewModel::chooseAvatarAsync(QUrl file)
{
    if (m_uploading || file.isEmpty())
        co_return;
    QPointer<RegistrationViewModel> self(this);
    QString failure;
    bool failed = false;
    try {
        m_uploading = true;
        Q_EMIT stateChanged();
        QPointer<SignInBackend> backend = m_backend;
        const QString url = co_await uploadAvatarFile(backend, file);
        if (self)
            m_avatarUrl = url;
    } catch (...) {
        failed = true;
        failure = currentErrorText();
    }
    if (!self)
        co_return;
    if (failed)
        m_error = failure;
    m_uploading = false;
    Q_EMIT stateChanged();
}

} // namespace tavelin
