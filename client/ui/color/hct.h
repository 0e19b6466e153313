#pragma once

#include <cstdint>

namespace tavelin::color {

using Argb = std::uint32_t;

// A colour in the CAM16 appearance model under the standard viewing conditions
// (D65, 200/pi * Y(50) / 100 cd/m2 adapting luminance, L* 50 background, average surround).
struct Cam16 {
    double hue = 0;    // degrees, 0 <= hue < 360
    double chroma = 0;
    double j = 0;      // lightness
};

Cam16 cam16FromArgb(Argb argb);

// CIE L* of an sRGB colour; HCT uses it as "tone".
double lstarFromArgb(Argb argb);

// The sRGB colour with the given CAM16 hue and L* tone whose chroma is as close to `chroma`
// as the sRGB gamut allows. Hue and tone are kept; when the request lies outside the gamut,
// chroma is given up first.
Argb solveHct(double hue, double chroma, double tone);

} // namespace tavelin::color
