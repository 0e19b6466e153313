#include "ui/registration/edit_profile_view_model.h"

#include "state/api_failure.h"
#include "ui/common/error_text.h"
#include "ui/registration/avatar_upload.h"
#include "ui/registration/profile_rules.h"

namespace tavelin {

namespace {
std::optional<QString> stringField(const Json& object, const char* key)
{
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return std::nullopt;
    return QString::fromStdString(it->get<std::string>());
}
} // namespace

EditProfileViewModel::EditProfileViewModel(QObject* parent) : QObject(parent) {}

void EditProfileViewModel::setBackend(SignInBackend* backend)
{
    if (m_backend == backend)
        return;
    m_backend = backend;
    if (backend && !m_prefilled) {
        m_prefilled = true;
        const Json profile = backend->profile();
        if (profile.is_object()) {
            m_name = stringField(profile, "displayName").value_or(QString());
            m_username = stringField(profile, "username").value_or(QString());
            m_bio = stringField(profile, "bio").value_or(QString());
            m_avatarUrl = stringField(profile, "avatarUrl");
        }
        Q_EMIT fieldsChanged();
        Q_EMIT stateChanged();
    }
    Q_EMIT backendChanged();
}

void EditProfileViewModel::setFields(QString name, QString username, QString bio)
{
    m_name = std::move(name);
    m_username = std::move(username);
    m_bio = std::move(bio);
    Q_EMIT fieldsChanged();
}

void EditProfileViewModel::save()
{
    [](QPointer<EditProfileViewModel> self) -> QCoro::Task<> {
        if (self)
            co_await self->saveAsync();
    }(this);
}

QCoro::Task<> EditProfileViewModel::saveAsync()
{
    if (m_saving)
        co_return;
    m_nameError = profile_rules::nameError(m_name);
    m_usernameError = profile_rules::usernameError(m_username, profile_rules::kUsernameMessageDesktop);
    if (!m_nameError.isEmpty() || !m_usernameError.isEmpty()) {
        Q_EMIT stateChanged();
        co_return;
    }
    m_saving = true;
    m_error.clear();
    Q_EMIT stateChanged();

    QPointer<EditProfileViewModel> self(this);
    QPointer<SignInBackend> backend = m_backend;
    QString failure;
    bool failed = false;
    try {
        if (!backend)
            throw ApiFailure(QStringLiteral("Сессия не найдена. Войдите снова."));
        const QString name = m_name, username = m_username, bio = m_bio;
        const std::optional<QString> avatarUrl = m_avatarUrl;
        co_await backend->saveProfile(name, username, bio, avatarUrl, m_avatarChanged);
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

void EditProfileViewModel::chooseAvatar(const QUrl& file)
{
    [](QPointer<EditProfileViewModel> self, QUrl file) -> QCoro::Task<> {
        if (self)
            co_await self->chooseAvatarAsync(file);
    }(this, file);
}

QCoro::Task<> EditProfileViewModel::chooseAvatarAsync(QUrl file)
{
    if (m_uploading || file.isEmpty())
        co_return;
    QPointer<EditProfileViewModel> self(this);
    QString failure;
    bool failed = false;
    try {
        m_uploading = true;
        Q_EMIT stateChanged();
        QPointer<SignInBackend> backend = m_backend;
        const QString url = co_await uploadAvatarFile(backend, file);
        if (self) {
            m_avatarUrl = url;
            m_avatarChanged = true;
        }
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
