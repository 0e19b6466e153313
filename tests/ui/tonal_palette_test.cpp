#include "ui/color/tonal_palette.h"

#include <gtest/gtest.h>

#include <QString>

#include <cmath>
#include <vector>

namespace tavelin::color {
namespace {

std::string hex(Argb argb) { return QString::number(argb, 16).toStdString(); }

// Reference tones published with the Material color utilities for the blue seed.
TEST(TonalPalette, BlueSeedMatchesPublishedTones)
{
    const Cam16 cam = cam16FromArgb(0xff0000ff);
    const TonalPalette palette(cam.hue, cam.chroma);
    const std::pair<double, const char*> expected[] = {
        {100, "ffffffff"}, {95, "fff1efff"}, {90, "ffe0e0ff"}, {80, "ffbec2ff"}, {70, "ff9da3ff"}, {60, "ff7c84ff"},
        {50, "ff5a64ff"},  {40, "ff343dff"}, {30, "ff0000ef"}, {20, "ff0001ac"}, {10, "ff00006e"}, {0, "ff000000"},
    };
    for (const auto& [tone, value] : expected)
        EXPECT_EQ(hex(palette.tone(tone)), value) << "tone " << tone;
}

TEST(TonalPalette, CamOfKnownColours)
{
    // Published CAM16 values of the sRGB primaries and white.
    struct Case { Argb argb; double hue, chroma, j; };
    const Case cases[] = {
        {0xffff0000, 27.408, 113.357, 46.445},
        {0xff00ff00, 142.139, 108.410, 79.331},
        {0xff0000ff, 282.788, 87.230, 25.465},
        {0xffffffff, 209.492, 2.869, 100.0},
    };
    for (const auto& c : cases) {
        const Cam16 cam = cam16FromArgb(c.argb);
        EXPECT_NEAR(cam.hue, c.hue, 0.001) << hex(c.argb);
        EXPECT_NEAR(cam.chroma, c.chroma, 0.001) << hex(c.argb);
        EXPECT_NEAR(cam.j, c.j, 0.001) << hex(c.argb);
    }
}

TEST(TonalPalette, SolvedColoursKeepHueAndTone)
{
    // Whatever chroma the gamut allows, the tone must be exact and the hue close.
    for (double hue = 0; hue < 360; hue += 15) {
        for (double tone = 5; tone < 100; tone += 10) {
            const Argb argb = solveHct(hue, 200, tone);
            EXPECT_NEAR(lstarFromArgb(argb), tone, 0.5) << "hue " << hue << " tone " << tone;
            const Cam16 cam = cam16FromArgb(argb);
            if (cam.chroma > 8) {
                const double diff = std::abs(std::fmod(cam.hue - hue + 540.0, 360.0) - 180.0);
                EXPECT_LT(diff, 4.0) << "hue " << hue << " tone " << tone;
            }
        }
    }
}

struct SchemeCase {
    Argb seed;
    bool dark;
    std::vector<std::pair<Argb ColorScheme::*, const char*>> roles;
    const char* name;
};

// Published light and dark schemes for three seeds.
TEST(ColorScheme, MatchesPublishedSchemes)
{
    using S = ColorScheme;
    const SchemeCase cases[] = {
        {0xff0000ff, false, {{&S::primary, "ff343dff"}}, "blue light"},
        {0xff0000ff, true, {{&S::primary, "ffbec2ff"}}, "blue dark"},
        {0xff6750a4,
         false,
         {{&S::primary, "ff6750a4"}, {&S::secondary, "ff625b71"}, {&S::tertiary, "ff7e5260"}, {&S::surface, "fffffbff"},
          {&S::onSurface, "ff1c1b1e"}},
         "purple light"},
        {0xff6750a4,
         true,
         {{&S::primary, "ffcfbcff"}, {&S::secondary, "ffcbc2db"}, {&S::tertiary, "ffefb8c8"}, {&S::surface, "ff1c1b1e"},
          {&S::onSurface, "ffe6e1e6"}},
         "purple dark"},
        {0xfffa2bec,
         false,
         {{&S::primary, "ffab00a2"}, {&S::onPrimary, "ffffffff"}, {&S::primaryContainer, "ffffd7f3"},
          {&S::onPrimaryContainer, "ff390035"}, {&S::secondary, "ff6e5868"}, {&S::secondaryContainer, "fff8daee"},
          {&S::onSecondaryContainer, "ff271624"}, {&S::tertiary, "ff815343"}, {&S::tertiaryContainer, "ffffdbd0"},
          {&S::onTertiaryContainer, "ff321207"}, {&S::error, "ffba1a1a"}, {&S::errorContainer, "ffffdad6"},
          {&S::onErrorContainer, "ff410002"}, {&S::background, "fffffbff"}, {&S::onBackground, "ff1f1a1d"},
          {&S::surfaceVariant, "ffeedee7"}, {&S::onSurfaceVariant, "ff4e444b"}, {&S::outline, "ff80747b"},
          {&S::outlineVariant, "ffd2c2cb"}, {&S::shadow, "ff000000"}, {&S::inverseSurface, "ff342f32"},
          {&S::onInverseSurface, "fff8eef2"}, {&S::inversePrimary, "ffffabee"}},
         "magenta light"},
        {0xfffa2bec,
         true,
         {{&S::primary, "ffffabee"}, {&S::onPrimary, "ff5c0057"}, {&S::primaryContainer, "ff83007b"},
          {&S::onPrimaryContainer, "ffffd7f3"}, {&S::secondary, "ffdbbed1"}, {&S::onSecondary, "ff3e2a39"},
          {&S::secondaryContainer, "ff554050"}, {&S::tertiary, "fff5b9a5"}, {&S::onTertiary, "ff4c2619"},
          {&S::tertiaryContainer, "ff663c2d"}, {&S::error, "ffffb4ab"}, {&S::onError, "ff690005"},
          {&S::errorContainer, "ff93000a"}, {&S::onErrorContainer, "ffffb4ab"}, {&S::background, "ff1f1a1d"},
          {&S::onSurface, "ffeae0e4"}, {&S::surfaceVariant, "ff4e444b"}, {&S::onSurfaceVariant, "ffd2c2cb"},
          {&S::outline, "ff9a8d95"}, {&S::outlineVariant, "ff4e444b"}, {&S::inverseSurface, "ffeae0e4"},
          {&S::onInverseSurface, "ff342f32"}, {&S::inversePrimary, "ffab00a2"}},
         "magenta dark"},
    };
    for (const auto& c : cases) {
        const ColorScheme scheme = ColorScheme::fromSeed(c.seed, c.dark);
        for (const auto& [role, value] : c.roles)
            EXPECT_EQ(hex(scheme.*role), value) << c.name;
    }
}

} // namespace
} // namespace tavelin::color
