#include "ui/avatar/avatar_text.h"

#include <QRegularExpression>
#include <QTextBoundaryFinder>

#include <array>

namespace tavelin {

namespace {
constexpr std::array<QRgb, 6> kAvatarPalette{0xFFA78BFA, 0xFF14B8A6, 0xFF818CF8, 0xFFFB7185, 0xFFF59E0B, 0xFF34D399};

QString firstGrapheme(const QString& word)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, word);
    const qsizetype end = finder.toNextBoundary();
    return end > 0 ? word.left(end) : word;
}
} // namespace

QString avatarInitials(const QString& name)
{
    static const QRegularExpression whitespace(QStringLiteral("\\s+"));
    const QStringList words = name.trimmed().split(whitespace, Qt::SkipEmptyParts);
    QString initials;
    for (qsizetype i = 0; i < words.size() && i < 2; ++i)
        initials += firstGrapheme(words[i]);
    initials = initials.toUpper();
    return initials.isEmpty() ? QStringLiteral("?") : initials;
}

QColor _avatarColor(const QString& name)
{
    quint64 sum = 0;
    for (const char32_t codePoint : name.toUcs4())
        sum += codePoint;
    return QColor::fromRgba(kAvatarPalette[sum % kAvatarPalette.size()]);
}

} // namespace tavelin
