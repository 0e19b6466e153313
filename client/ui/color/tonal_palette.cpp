#include "ui/color/tonal_palette.h"

#include <algorithm>

namespace tavelin::color {

CorePalette CorePalette::fromSeed(Argb seed)
{
    const Cam16 cam = cam16FromArgb(seed);
    const double hue = cam.hue;
    return CorePalette{
        TonalPalette(hue, std::max(cam.chroma, 48.0)),
        TonalPalette(hue, 16.0),
        TonalPalette(hue + 60.0, 24.0),
        TonalPalette(hue, 4.0),
        TonalPalette(hue, 8.0),
        TonalPalette(25.0, 84.0),
    };
}

ColorScheme ColorScheme::fromSeed(Argb seed, bool dark)
{
    const CorePalette p = CorePalette::fromSeed(seed);
    ColorScheme s{};
    // Accent roles: light schemes sit at tone 40 with containers at 90; dark schemes mirror them.
    const auto accentRoles = [dark](const TonalPalette& palette, Argb& role, Argb& on, Argb& container, Argb& onContainer) {
        role = palette.tone(dark ? 80 : 40);
        on = palette.tone(dark ? 20 : 100);
        container = palette.tone(dark ? 30 : 90);
        onContainer = palette.tone(dark ? 90 : 10);
    };
    accentRoles(p.primary, s.primary, s.onPrimary, s.primaryContainer, s.onPrimaryContainer);
    accentRoles(p.secondary, s.secondary, s.onSecondary, s.secondaryContainer, s.onSecondaryContainer);
    accentRoles(p.tertiary, s.tertiary, s.onTertiary, s.tertiaryContainer, s.onTertiaryContainer);
    accentRoles(p.error, s.error, s.onError, s.errorContainer, s.onErrorContainer);
    if (dark)
        s.onErrorContainer = p.error.tone(80);
    s.background = s.surface = p.neutral.tone(dark ? 10 : 99);
    s.onBackground = s.onSurface = p.neutral.tone(dark ? 90 : 10);
    s.surfaceVariant = p.neutralVariant.tone(dark ? 30 : 90);
    s.onSurfaceVariant = p.neutralVariant.tone(dark ? 80 : 30);
    s.outline = p.neutralVariant.tone(dark ? 60 : 50);
    s.outlineVariant = p.neutralVariant.tone(dark ? 30 : 80);
    s.shadow = s.scrim = p.neutral.tone(0);
    s.inverseSurface = p.neutral.tone(dark ? 90 : 20);
    s.onInverseSurface = p.neutral.tone(dark ? 20 : 95);
    s.inversePrimary = p.primary.tone(dark ? 40 : 80);
    return s;
}

} // namespace tavelin::color
