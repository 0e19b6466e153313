#pragma once

#include "ui/color/tonal_palette.h"

#include <QColor>
#include <QVariantMap>

namespace tavelin {

// One complete theme for one brightness: the Material 3 roles derived from the accent
// (primary pinned to the accent itself, surface pinned to the neutral card colour) and the
// product's own neutral palette on top.
struct QuenTheme {
    bool dark = true;
    QColor accent;
    color::ColorScheme scheme{};

    QColor background;     // screen background
    QColor surface;        // cards, bars, sheets, dialogs
    QColor titleText;      // titles of top bars
    QColor inputFill;
    QColor inputBorder;    // enabled input border
    QColor divider;
    QColor navigationBar;
    QColor hover;          // hover overlay, the same on both brightnesses
    QColor highlight;      // transparent: touch feedback without ripples

    // Everything above, with the Material roles by their usual names, for QML.
    QVariantMap toVariant() const;
};

QuenTheme quenTheme(bool dark, QColor accent);

// Colours that do not depend on brightness.
namespace quen_colors {
inline constexpr QRgb text = 0xFFF4F4F5;
inline constexpr QRgb muted = 0xFFA1A1AA;
inline constexpr QRgb hint = 0xFF71717A;
inline constexpr QRgb onAccent = 0xFF09090B;
inline constexpr QRgb noticeCard = 0xFF202026;
inline constexpr QRgb online = 0xFF22C55E;
inline constexpr QRgb defaultAccent = 0xFF2AABEE;
} // namespace quen_colors

} // namespace tavelin
