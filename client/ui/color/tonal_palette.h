#pragma once

#include "ui/color/hct.h"

namespace tavelin::color {

// All tones of one hue and chroma: tone(0) is black, tone(100) white.
class TonalPalette {
public:
    TonalPalette(double hue, double chroma) : m_hue(hue), m_chroma(chroma) {}

    Argb tone(double tone) const { return solveHct(m_hue, m_chroma, tone); }
    double hue() const { return m_hue; }
    double chroma() const { return m_chroma; }

private:
    double m_hue;
    double m_chroma;
};

// The five key palettes and the error palette derived from one seed colour
// (the Material Design 3 "core palette": primary keeps at least chroma 48).
struct CorePalette {
    TonalPalette primary;
    TonalPalette secondary;
    TonalPalette tertiary;
    TonalPalette neutral;
    TonalPalette neutralVariant;
    TonalPalette error;

    static CorePalette fromSeed(Argb seed);
};

// The Material Design 3 colour roles for one brightness.
struct ColorScheme {
    Argb primary, onPrimary, primaryContainer, onPrimaryContainer;
    Argb secondary, onSecondary, secondaryContainer, onSecondaryContainer;
    Argb tertiary, onTertiary, tertiaryContainer, onTertiaryContainer;
    Argb error, onError, errorContainer, onErrorContainer;
    Argb background, onBackground, surface, onSurface;
    Argb surfaceVariant, onSurfaceVariant, outline, outlineVariant;
    Argb shadow, scrim, inverseSurface, onInverseSurface, inversePrimary;

    static ColorScheme fromSeed(Argb seed, bool dark);
};

} // namespace tavelin::color
