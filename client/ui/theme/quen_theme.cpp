#include "ui/theme/quen_theme.h"

namespace tavelin {

namespace {
QColor argb(color::Argb value) { return QColor::fromRgba(value); }

QColor withAlpha(QRgb rgb, double opacity)
{
    QColor c = QColor::fromRgba(rgb);
    c.setAlphaF(float(opacity));
    return c;
}
} // namespace

QuenTheme quenTheme(bool dark, QColor accent)
{
    if (!accent.isValid())
        accent = QColor::fromRgba(quen_colors::defaultAccent);
    QuenTheme t;
    t.dark = dark;
    t.accent = accent;
    t.scheme = color::ColorScheme::fromSeed(accent.rgba(), dark);
    t.scheme.primary = accent.rgba();
    t.scheme.surface = dark ? 0xFF141418 : 0xFFFFFFFF;

    t.background = argb(dark ? 0xFF09090B : 0xFFF5F5F7);
    t.surface = argb(t.scheme.surface);
    t.titleText = argb(dark ? 0xFFF4F4F5 : 0xFF18181B);
    t.inputFill = argb(dark ? 0xFF1E1E23 : 0xFFF0F0F3);
    t.inputBorder = dark ? withAlpha(0xFFFFFFFF, 0.06) : withAlpha(0xFF000000, 0.12);
    t.divider = dark ? withAlpha(0xFFFFFFFF, 0.06) : withAlpha(0xFF000000, 0.07);
    t.navigationBar = argb(dark ? 0xFF141418 : 0xFFFFFFFF);
    t.hover = withAlpha(0xFFFFFFFF, 0.04);
    t.highlight = QColor(Qt::transparent);
    return t;
}

QVariantMap QuenTheme::toVariant() const
{
    const auto& s = scheme;
    return {
        {QStringLiteral("dark"), dark},
        {QStringLiteral("accent"), accent},
        {QStringLiteral("background"), background},
        {QStringLiteral("surface"), surface},
        {QStringLiteral("titleText"), titleText},
        {QStringLiteral("inputFill"), inputFill},
        {QStringLiteral("inputBorder"), inputBorder},
        {QStringLiteral("divider"), divider},
        {QStringLiteral("navigationBar"), navigationBar},
        {QStringLiteral("hover"), hover},
        {QStringLiteral("highlight"), highlight},
        {QStringLiteral("primary"), argb(s.primary)},
        {QStringLiteral("onPrimary"), argb(s.onPrimary)},
        {QStringLiteral("primaryContainer"), argb(s.primaryContainer)},
        {QStringLiteral("onPrimaryContainer"), argb(s.onPrimaryContainer)},
        {QStringLiteral("secondary"), argb(s.secondary)},
        {QStringLiteral("onSecondary"), argb(s.onSecondary)},
        {QStringLiteral("secondaryContainer"), argb(s.secondaryContainer)},
        {QStringLiteral("onSecondaryContainer"), argb(s.onSecondaryContainer)},
        {QStringLiteral("tertiary"), argb(s.tertiary)},
        {QStringLiteral("onTertiary"), argb(s.onTertiary)},
        {QStringLiteral("tertiaryContainer"), argb(s.tertiaryContainer)},
        {QStringLiteral("onTertiaryContainer"), argb(s.onTertiaryContainer)},
        {QStringLiteral("error"), argb(s.error)},
        {QStringLiteral("onError"), argb(s.onError)},
        {QStringLiteral("errorContainer"), argb(s.errorContainer)},
        {QStringLiteral("onErrorContainer"), argb(s.onErrorContainer)},
        {QStringLiteral("onBackground"), argb(s.onBackground)},
        {QStringLiteral("onSurface"), argb(s.onSurface)},
        {QStringLiteral("surfaceVariant"), argb(s.surfaceVariant)},
        {QStringLiteral("onSurfaceVariant"), argb(s.onSurfaceVariant)},
        {QStringLiteral("outline"), argb(s.outline)},
        {QStringLiteral("outlineVariant"), argb(s.outlineVariant)},
        {QStringLiteral("shadow"), argb(s.shadow)},
        {QStringLiteral("scrim"), argb(s.scrim)},
        {QStringLiteral("inverseSurface"), argb(s.inverseSurface)},
        {QStringLiteral("onInverseSurface"), argb(s.onInverseSurface)},
        {QStringLiteral("inversePrimary"), argb(s.inversePrimary)},
    };
}

} // namespace tavelin
