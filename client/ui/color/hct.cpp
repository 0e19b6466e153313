#include "ui/color/hct.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace tavelin::color {

namespace {

using Vec3 = std::array<double, 3>;
using Mat3 = std::array<Vec3, 3>;

constexpr double kPi = std::numbers::pi;

// sRGB (linear, 0..100) to CIE XYZ, and CAT16 cone responses from XYZ.
constexpr Mat3 kXyzFromLinrgb{{{0.41233895, 0.35762064, 0.18051042},
                               {0.2126, 0.7152, 0.0722},
                               {0.01932141, 0.11916382, 0.95034478}}};
constexpr Mat3 kCat16{{{0.401288, 0.650173, -0.051461},
                       {-0.250268, 1.204414, 0.045854},
                       {-0.002079, 0.048952, 0.953127}}};
constexpr Vec3 kYFromLinrgb{0.2126, 0.7152, 0.0722};
constexpr Vec3 kWhiteD65{95.047, 100.0, 108.883};

Vec3 multiply(const Mat3& m, const Vec3& v)
{
    return {m[0][0] * v[0] + m[0][1] * v[1] + m[0][2] * v[2],
            m[1][0] * v[0] + m[1][1] * v[1] + m[1][2] * v[2],
            m[2][0] * v[0] + m[2][1] * v[1] + m[2][2] * v[2]};
}

Mat3 multiply(const Mat3& a, const Mat3& b)
{
    Mat3 r{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            r[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j];
    return r;
}

Mat3 inverse(const Mat3& m)
{
    const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1])
        - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0])
        + m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    Mat3 r{};
    r[0][0] = (m[1][1] * m[2][2] - m[1][2] * m[2][1]) / det;
    r[0][1] = (m[0][2] * m[2][1] - m[0][1] * m[2][2]) / det;
    r[0][2] = (m[0][1] * m[1][2] - m[0][2] * m[1][1]) / det;
    r[1][0] = (m[1][2] * m[2][0] - m[1][0] * m[2][2]) / det;
    r[1][1] = (m[0][0] * m[2][2] - m[0][2] * m[2][0]) / det;
    r[1][2] = (m[0][2] * m[1][0] - m[0][0] * m[1][2]) / det;
    r[2][0] = (m[1][0] * m[2][1] - m[1][1] * m[2][0]) / det;
    r[2][1] = (m[0][1] * m[2][0] - m[0][0] * m[2][1]) / det;
    r[2][2] = (m[0][0] * m[1][1] - m[0][1] * m[1][0]) / det;
    return r;
}

double signum(double x) { return x < 0 ? -1.0 : (x > 0 ? 1.0 : 0.0); }

double sanitizeDegrees(double degrees)
{
    degrees = std::fmod(degrees, 360.0);
    return degrees < 0 ? degrees + 360.0 : degrees;
}

double sanitizeRadians(double angle) { return std::fmod(angle + kPi * 8, kPi * 2); }

double linearized(int component)
{
    const double normalized = component / 255.0;
    return (normalized <= 0.040449936 ? normalized / 12.92 : std::pow((normalized + 0.055) / 1.055, 2.4)) * 100.0;
}

double delinearizedExact(double linear)
{
    const double normalized = linear / 100.0;
    const double v = normalized <= 0.0031308 ? normalized * 12.92 : 1.055 * std::pow(normalized, 1.0 / 2.4) - 0.055;
    return v * 255.0;
}

int delinearized(double linear) { return std::clamp(static_cast<int>(std::round(delinearizedExact(linear))), 0, 255); }

Argb argbFromLinrgb(const Vec3& linrgb)
{
    return 0xFF000000u | (Argb(delinearized(linrgb[0])) << 16) | (Argb(delinearized(linrgb[1])) << 8)
        | Argb(delinearized(linrgb[2]));
}

double yFromLstar(double lstar)
{
    if (lstar > 8.0) {
        const double root = (lstar + 16.0) / 116.0;
        return root * root * root * 100.0;
    }
    return lstar / (24389.0 / 27.0) * 100.0;
}

Argb greyFromLstar(double lstar)
{
    const Argb c = Argb(delinearized(yFromLstar(lstar)));
    return 0xFF000000u | (c << 16) | (c << 8) | c;
}

// Everything about the viewing conditions that the model needs, computed once.
struct Frame {
    double n, aw, nbb, ncb, c, nc, fl, flRoot, z;
    Vec3 rgbD;
    // Linear sRGB straight to the discounted, FL-scaled cone responses, and back.
    Mat3 scaledDiscountFromLinrgb;
    Mat3 linrgbFromScaledDiscount;
    // Linear values (0..100) where the 8-bit sRGB value changes: k + 0.5 for k = 0..254.
    std::array<double, 255> criticalPlanes;
};

Frame makeFrame()
{
    Frame f{};
    const double adaptingLuminance = 200.0 / kPi * yFromLstar(50.0) / 100.0;
    const double backgroundLstar = 50.0;
    const double surround = 2.0;
    const Vec3 rgbW = multiply(kCat16, kWhiteD65);
    const double ff = 0.8 + surround / 10.0;
    f.c = ff >= 0.9 ? std::lerp(0.59, 0.69, (ff - 0.9) * 10.0) : std::lerp(0.525, 0.59, (ff - 0.8) * 10.0);
    double d = ff * (1.0 - (1.0 / 3.6) * std::exp((-adaptingLuminance - 42.0) / 92.0));
    d = std::clamp(d, 0.0, 1.0);
    f.nc = ff;
    for (int i = 0; i < 3; ++i)
        f.rgbD[i] = d * (100.0 / rgbW[i]) + 1.0 - d;
    const double k = 1.0 / (5.0 * adaptingLuminance + 1.0);
    const double k4 = k * k * k * k;
    const double k4f = 1.0 - k4;
    f.fl = k4 * adaptingLuminance + 0.1 * k4f * k4f * std::cbrt(5.0 * adaptingLuminance);
    f.flRoot = std::pow(f.fl, 0.25);
    f.n = yFromLstar(backgroundLstar) / kWhiteD65[1];
    f.z = 1.48 + std::sqrt(f.n);
    f.nbb = 0.725 / std::pow(f.n, 0.2);
    f.ncb = f.nbb;
    Vec3 rgbA{};
    for (int i = 0; i < 3; ++i) {
        const double factor = std::pow(f.fl * f.rgbD[i] * rgbW[i] / 100.0, 0.42);
        rgbA[i] = 400.0 * factor / (factor + 27.13);
    }
    f.aw = (40.0 * rgbA[0] + 20.0 * rgbA[1] + rgbA[2]) / 20.0 * f.nbb;

    Mat3 discount{};
    for (int i = 0; i < 3; ++i)
        discount[i][i] = f.rgbD[i] * f.fl / 100.0;
    f.scaledDiscountFromLinrgb = multiply(discount, multiply(kCat16, kXyzFromLinrgb));
    f.linrgbFromScaledDiscount = inverse(f.scaledDiscountFromLinrgb);

    for (int i = 0; i < 255; ++i) {
        const double normalized = (i + 0.5) / 255.0;
        f.criticalPlanes[i] = (normalized <= 0.040449936 ? normalized / 12.92
                                                         : std::pow((normalized + 0.055) / 1.055, 2.4))
            * 100.0;
    }
    return f;
}

const Frame& frame()
{
    static const Frame f = makeFrame();
    return f;
}

double adapt(double component)
{
    const double af = std::pow(std::abs(component), 0.42);
    return signum(component) * 400.0 * af / (af + 27.13);
}

double unadapt(double adapted)
{
    const double a = std::abs(adapted);
    const double base = std::max(0.0, 27.13 * a / (400.0 - a));
    return signum(adapted) * std::pow(base, 1.0 / 0.42);
}

// CAM16 hue (radians) of a linear sRGB colour.
double hueOf(const Vec3& linrgb)
{
    const Vec3 s = multiply(frame().scaledDiscountFromLinrgb, linrgb);
    const double ra = adapt(s[0]), ga = adapt(s[1]), ba = adapt(s[2]);
    const double a = (11.0 * ra - 12.0 * ga + ba) / 11.0;
    const double b = (ra + ga - 2.0 * ba) / 9.0;
    return std::atan2(b, a);
}

bool inCyclicOrder(double a, double b, double c) { return sanitizeRadians(b - a) < sanitizeRadians(c - a); }

Vec3 lerpPoint(const Vec3& a, double t, const Vec3& b)
{
    return {a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t, a[2] + (b[2] - a[2]) * t};
}

// Point of segment ab where coordinate `axis` equals `value`.
Vec3 onPlane(const Vec3& a, double value, const Vec3& b, int axis)
{
    return lerpPoint(a, (value - a[axis]) / (b[axis] - a[axis]), b);
}

bool inCube(double x) { return 0.0 <= x && x <= 100.0; }

// The plane Y = y cuts the RGB cube in a polygon whose corners lie on the cube's 12 edges;
// candidate n is the crossing with edge n, if that crossing exists.
bool edgeCrossing(double y, int n, Vec3& out)
{
    const double ca = n % 4 <= 1 ? 0.0 : 100.0;
    const double cb = n % 2 == 0 ? 0.0 : 100.0;
    const auto& k = kYFromLinrgb;
    if (n < 4) {
        const double r = (y - ca * k[1] - cb * k[2]) / k[0];
        out = {r, ca, cb};
        return inCube(r);
    }
    if (n < 8) {
        const double g = (y - cb * k[0] - ca * k[2]) / k[1];
        out = {cb, g, ca};
        return inCube(g);
    }
    const double b = (y - ca * k[0] - cb * k[1]) / k[2];
    out = {ca, cb, b};
    return inCube(b);
}

// The polygon edge whose end points' hues enclose the target hue.
std::array<Vec3, 2> segmentAround(double y, double targetHue)
{
    Vec3 left{}, right{};
    double leftHue = 0, rightHue = 0;
    bool initialized = false;
    bool uncut = true;
    for (int n = 0; n < 12; ++n) {
        Vec3 mid;
        if (!edgeCrossing(y, n, mid))
            continue;
        const double midHue = hueOf(mid);
        if (!initialized) {
            left = right = mid;
            leftHue = rightHue = midHue;
            initialized = true;
            continue;
        }
        if (uncut || inCyclicOrder(leftHue, midHue, rightHue)) {
            uncut = false;
            if (inCyclicOrder(leftHue, targetHue, midHue)) {
                right = mid;
                rightHue = midHue;
            } else {
                left = mid;
                leftHue = midHue;
            }
        }
    }
    return {left, right};
}

// The most chromatic colour of the given Y and hue: a point on the surface of the RGB cube,
// found by bisecting the enclosing polygon edge along the planes where 8-bit values change.
Vec3 bisectToLimit(double y, double targetHue)
{
    auto [left, right] = segmentAround(y, targetHue);
    double leftHue = hueOf(left);
    const auto& planes = frame().criticalPlanes;
    for (int axis = 0; axis < 3; ++axis) {
        if (left[axis] == right[axis])
            continue;
        int lPlane, rPlane;
        if (left[axis] < right[axis]) {
            lPlane = static_cast<int>(std::floor(delinearizedExact(left[axis]) - 0.5));
            rPlane = static_cast<int>(std::ceil(delinearizedExact(right[axis]) - 0.5));
        } else {
            lPlane = static_cast<int>(std::ceil(delinearizedExact(left[axis]) - 0.5));
            rPlane = static_cast<int>(std::floor(delinearizedExact(right[axis]) - 0.5));
        }
        for (int i = 0; i < 8 && std::abs(rPlane - lPlane) > 1; ++i) {
            const int mPlane = static_cast<int>(std::floor((lPlane + rPlane) / 2.0));
            const Vec3 mid = onPlane(left, planes[std::clamp(mPlane, 0, 254)], right, axis);
            const double midHue = hueOf(mid);
            if (inCyclicOrder(leftHue, targetHue, midHue)) {
                right = mid;
                rPlane = mPlane;
            } else {
                left = mid;
                leftHue = midHue;
                lPlane = mPlane;
            }
        }
    }
    return lerpPoint(left, 0.5, right);
}

// Newton iteration on CAM16 J for the exact hue and chroma at luminance y. Returns false
// when the colour falls outside sRGB.
bool solveByJ(double hueRadians, double chroma, double y, Argb& out)
{
    const Frame& f = frame();
    double j = std::sqrt(y) * 11.0;
    const double tInner = 1.0 / std::pow(1.64 - std::pow(0.29, f.n), 0.73);
    const double eHue = 0.25 * (std::cos(hueRadians + 2.0) + 3.8);
    const double p1 = eHue * (50000.0 / 13.0) * f.nc * f.ncb;
    const double hSin = std::sin(hueRadians);
    const double hCos = std::cos(hueRadians);
    for (int round = 0; round < 5; ++round) {
        const double jn = j / 100.0;
        const double alpha = chroma == 0.0 || j == 0.0 ? 0.0 : chroma / std::sqrt(jn);
        const double t = std::pow(alpha * tInner, 1.0 / 0.9);
        const double ac = f.aw * std::pow(jn, 1.0 / f.c / f.z);
        const double p2 = ac / f.nbb;
        const double gamma = 23.0 * (p2 + 0.305) * t / (23.0 * p1 + 11.0 * t * hCos + 108.0 * t * hSin);
        const double a = gamma * hCos;
        const double b = gamma * hSin;
        const double ra = (460.0 * p2 + 451.0 * a + 288.0 * b) / 1403.0;
        const double ga = (460.0 * p2 - 891.0 * a - 261.0 * b) / 1403.0;
        const double ba = (460.0 * p2 - 220.0 * a - 6300.0 * b) / 1403.0;
        const Vec3 linrgb = multiply(f.linrgbFromScaledDiscount, Vec3{unadapt(ra), unadapt(ga), unadapt(ba)});
        if (linrgb[0] < 0 || linrgb[1] < 0 || linrgb[2] < 0)
            return false;
        const double fnj = kYFromLinrgb[0] * linrgb[0] + kYFromLinrgb[1] * linrgb[1] + kYFromLinrgb[2] * linrgb[2];
        if (fnj <= 0)
            return false;
        if (round == 4 || std::abs(fnj - y) < 0.002) {
            if (linrgb[0] > 100.01 || linrgb[1] > 100.01 || linrgb[2] > 100.01)
                return false;
            out = argbFromLinrgb(linrgb);
            return true;
        }
        // fn(j) grows roughly with j squared, so 2 fn(j) / j stands in for its derivative.
        j = j - (fnj - y) * j / (2 * fnj);
    }
    return false;
}

} // namespace

Cam16 cam16FromArgb(Argb argb)
{
    const Frame& f = frame();
    const Vec3 lin{linearized((argb >> 16) & 0xFF), linearized((argb >> 8) & 0xFF), linearized(argb & 0xFF)};
    const Vec3 cone = multiply(kCat16, multiply(kXyzFromLinrgb, lin));
    Vec3 adapted{};
    for (int i = 0; i < 3; ++i) {
        const double d = f.rgbD[i] * cone[i];
        const double af = std::pow(f.fl * std::abs(d) / 100.0, 0.42);
        adapted[i] = signum(d) * 400.0 * af / (af + 27.13);
    }
    const auto [ra, ga, ba] = adapted;
    const double a = (11.0 * ra - 12.0 * ga + ba) / 11.0;
    const double b = (ra + ga - 2.0 * ba) / 9.0;
    const double u = (20.0 * ra + 20.0 * ga + 21.0 * ba) / 20.0;
    const double p2 = (40.0 * ra + 20.0 * ga + ba) / 20.0;
    const double hue = sanitizeDegrees(std::atan2(b, a) * 180.0 / kPi);
    const double ac = p2 * f.nbb;
    const double j = 100.0 * std::pow(ac / f.aw, f.c * f.z);
    const double huePrime = hue < 20.14 ? hue + 360 : hue;
    const double eHue = 0.25 * (std::cos(huePrime * kPi / 180.0 + 2.0) + 3.8);
    const double p1 = 50000.0 / 13.0 * eHue * f.nc * f.ncb;
    const double t = p1 * std::hypot(a, b) / (u + 0.305);
    const double alpha = std::pow(t, 0.9) * std::pow(1.64 - std::pow(0.29, f.n), 0.73);
    return {hue, alpha * std::sqrt(j / 100.0), j};
}

double lstarFromArgb(Argb argb)
{
    const double y = (kYFromLinrgb[0] * linearized((argb >> 16) & 0xFF) + kYFromLinrgb[1] * linearized((argb >> 8) & 0xFF)
                         + kYFromLinrgb[2] * linearized(argb & 0xFF))
        / 100.0;
    constexpr double e = 216.0 / 24389.0;
    return y <= e ? (24389.0 / 27.0) * y : 116.0 * std::cbrt(y) - 16.0;
}

Argb solveHct(double hue, double chroma, double tone)
{
    if (chroma < 0.0001 || tone < 0.0001 || tone > 99.9999)
        return greyFromLstar(tone);
    const double hueRadians = sanitizeDegrees(hue) / 180.0 * kPi;
    const double y = yFromLstar(tone);
    Argb exact = 0;
    if (solveByJ(hueRadians, chroma, y, exact))
        return exact;
    return argbFromLinrgb(bisectToLimit(y, hueRadians));
}

} // namespace tavelin::color
