#include "ui/registration/profile_rules.h"

#include <QFileInfo>
#include <QRegularExpression>

namespace tavelin::profile_rules {

QString nameError(const QString& name)
{
    return name.trimmed().isEmpty() ? QStringLiteral("Укажите имя") : QString();
}

QString usernameError(const QString& username, const QString& message)
{
    static const QRegularExpression pattern(QStringLiteral("\\A[a-zA-Z][a-zA-Z0-9_]{2,31}\\z"));
    return pattern.match(username).hasMatch() ? QString() : message;
}

QString avatarMimeType(const QString& fileName)
{
    const QString extension = QFileInfo(fileName).suffix().toLower();
    if (extension == u"png")
        return QStringLiteral("image/png");
    if (extension == u"webp")
        return QStringLiteral("image/webp");
    return QStringLiteral("image/jpeg");
}

} // namespace tavelin::profile_rules
