#pragma once

#include <QString>

namespace tavelin {

// The rules of the profile forms, shared by registration and profile editing.
namespace profile_rules {

inline constexpr qint64 kMaxAvatarBytes = 10 * 1024 * 1024;

// "Укажите имя" when the name is empty after trimming, else an empty string.
QString nameError(const QString& name);
// The message when the user name (as typed) breaks the rule, else an empty string.
QString usernameError(const QString& username, const QString& message);
// The MIME type an avatar is uploaded with, from its file name's extension.
QString avatarMimeType(const QString& fileName);

inline const QString kUsernameMessageDesktop = QStringLiteral("От 3 до 32 латинских букв, цифр и _");
inline const QString kUsernameMessagePhone = QStringLiteral("3–32 латинских символа; начните с буквы");
inline const QString kAvatarTooLarge = QStringLiteral("Фото профиля должно быть меньше 10 МБ.");

} // namespace profile_rules
} // namespace tavelin
