#pragma once

#include "state/request_function.h"

#include <QColor>
#include <QUrl>

namespace tavelin {

// What the application root derives from the preferences on every change.
struct RootLook {
    bool dark = true;
    QColor accent;
    double textScale = 1.0;   // fontSize / 14
    bool animations = true;
    // "appBackgroundImage" present and not null: the screens get a transparent background.
    bool transparentBackground = false;
    // The picture is painted only when the preference is a text.
    QUrl backgroundSource;
    double backgroundOpacity = 0.45; // clamped to 0.1 .. 1.0
    double backgroundShade = 0.35;   // clamped to 0.0 .. 0.8
};

enum class RootThemeMode { Light, Dark, System };

// `appearance` is the preference map; the typed getters' results come in beside it.
RootLook rootLook(const Json& appearance, RootThemeMode mode, bool systemDark, QColor accent, double fontSize);

// A picture preference: a value with a scheme is used as it is ("file", "https", ...),
// anything else is a local path.
QUrl pictureUrl(const QString& value);

} // namespace tavelin
