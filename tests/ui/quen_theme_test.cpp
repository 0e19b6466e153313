#include "ui/theme/quen_theme.h"

#include <gtest/gtest.h>

namespace tavelin {
namespace {

TEST(QuenTheme, AccentAndSurfaceOverrideTheDerivedScheme)
{
    for (const bool dark : {true, false}) {
        const QColor accent = QColor::fromRgba(0xFF22C55E);
        const QuenTheme theme = quenTheme(dark, accent);
        EXPECT_EQ(theme.scheme.primary, 0xFF22C55Eu) << dark;
        EXPECT_EQ(theme.scheme.surface, dark ? 0xFF141418u : 0xFFFFFFFFu);
        // The other roles still come from the seed: the container differs from the accent.
        EXPECT_NE(theme.scheme.primaryContainer, theme.scheme.primary);
        EXPECT_EQ(theme.scheme.onSurface, color::ColorScheme::fromSeed(0xFF22C55E, dark).onSurface);
    }
}

TEST(QuenTheme, NeutralPaletteByBrightness)
{
    struct Row { QColor QuenTheme::*field; QRgb dark; QRgb light; };
    const Row rows[] = {
        {&QuenTheme::background, 0xFF09090B, 0xFFF5F5F7},
        {&QuenTheme::surface, 0xFF141418, 0xFFFFFFFF},
        {&QuenTheme::titleText, 0xFFF4F4F5, 0xFF18181B},
        {&QuenTheme::inputFill, 0xFF1E1E23, 0xFFF0F0F3},
        {&QuenTheme::navigationBar, 0xFF141418, 0xFFFFFFFF},
    };
    const QuenTheme dark = quenTheme(true, QColor::fromRgba(quen_colors::defaultAccent));
    const QuenTheme light = quenTheme(false, QColor::fromRgba(quen_colors::defaultAccent));
    for (const auto& row : rows) {
        EXPECT_EQ((dark.*row.field).rgba(), row.dark);
        EXPECT_EQ((light.*row.field).rgba(), row.light);
    }
    // Translucent borders: white 6 % on dark, black 12 % / 7 % on light.
    EXPECT_EQ(dark.inputBorder.rgb(), QColor(Qt::white).rgb());
    EXPECT_NEAR(dark.inputBorder.alphaF(), 0.06, 0.005);
    EXPECT_EQ(light.inputBorder.rgb(), QColor(Qt::black).rgb());
    EXPECT_NEAR(light.inputBorder.alphaF(), 0.12, 0.005);
    EXPECT_NEAR(light.divider.alphaF(), 0.07, 0.005);
    EXPECT_NEAR(dark.hover.alphaF(), 0.04, 0.005);
    EXPECT_EQ(light.hover.rgb(), QColor(Qt::white).rgb());
    EXPECT_EQ(dark.highlight.alpha(), 0);
}

TEST(QuenTheme, InvalidAccentFallsBackToTheDefault)
{
    EXPECT_EQ(quenTheme(true, QColor()).scheme.primary, quen_colors::defaultAccent);
}

TEST(QuenTheme, VariantCarriesTheRolesQmlReads)
{
    const QVariantMap map = quenTheme(false, QColor::fromRgba(0xFF6750A4)).toVariant();
    EXPECT_EQ(map.value(QStringLiteral("primary")).value<QColor>().rgba(), 0xFF6750A4u);
    EXPECT_EQ(map.value(QStringLiteral("surface")).value<QColor>().rgba(), 0xFFFFFFFFu);
    EXPECT_EQ(map.value(QStringLiteral("secondary")).value<QColor>().rgba(), 0xFF625B71u);
    EXPECT_FALSE(map.value(QStringLiteral("dark")).toBool());
}

} // namespace
} // namespace tavelin
