#include "ui/avatar/avatar_text.h"

#include <gtest/gtest.h>

namespace tavelin {
namespace {

TEST(AvatarText, Initials)
{
    const std::pair<QString, QString> cases[] = {
        {QString(), QStringLiteral("?")},
        {QStringLiteral("   \t "), QStringLiteral("?")},
        {QStringLiteral("анна"), QStringLiteral("А")},
        {QStringLiteral("  дизайн   команда    проекта "), QStringLiteral("ДК")},
        {QStringLiteral("ada lovelace"), QStringLiteral("AL")},
        // A family emoji (several code points joined) and a flag are one character each.
        {QStringLiteral("👨‍👩‍👧 семья"), QStringLiteral("👨‍👩‍👧С")},
        {QStringLiteral("🇷🇺 x"), QStringLiteral("🇷🇺X")},
        // A letter with a combining accent stays whole.
        {QStringLiteral("e\u0301mile"), QStringLiteral("E\u0301")},
    };
    for (const auto& [name, expected] : cases)
        EXPECT_EQ(avatarInitials(name), expected) << name.toStdString();
}

TEST(AvatarText, ColourFromCodePointSum)
{
    EXPECT_EQ(_avatarColor(QString()).rgba(), 0xFFA78BFAu);
    // 'a' = 97 = 1 mod 6; 'g' = 103 = 1 mod 6: the same colour; 'b' = 98 = 2 mod 6.
    EXPECT_EQ(_avatarColor(QStringLiteral("a")).rgba(), 0xFF14B8A6u);
    EXPECT_EQ(_avatarColor(QStringLiteral("g")), _avatarColor(QStringLiteral("a")));
    EXPECT_EQ(_avatarColor(QStringLiteral("b")).rgba(), 0xFF818CF8u);
    // A character outside the BMP counts as one code point (U+1F600 = 128512 = 4 mod 6),
    // not as its two UTF-16 halves.
    EXPECT_EQ(_avatarColor(QStringLiteral("😀")).rgba(), 0xFFF59E0Bu);
}

} // namespace
} // namespace tavelin
