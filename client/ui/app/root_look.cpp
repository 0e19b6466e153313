#include "ui/app/root_look.h"

#include <QFileInfo>

#include <algorithm>

namespace tavelin {

namespace {
double number(const Json& map, const char* key, double fallback)
{
    if (!map.is_object())
        return fallback;
    const auto it = map.find(key);
    return it != map.end() && it->is_number() ? it->get<double>() : fallback;
}
} // namespace

QUrl pictureUrl(const QString& value)
{
    const QUrl url(value);
    if (url.isValid() && url.scheme().size() > 1)
        return url;
    return QUrl::fromLocalFile(QFileInfo(value).absoluteFilePath());
}

RootLook rootLook(const Json& appearance, RootThemeMode mode, bool systemDark, QColor accent, double fontSize)
{
    RootLook look;
    look.dark = mode == RootThemeMode::Dark || (mode == RootThemeMode::System && systemDark);
    look.accent = accent;
    look.textScale = fontSize > 0 ? fontSize / 14.0 : 1.0;
    look.animations = true;
    if (appearance.is_object()) {
        const auto animations = appearance.find("animations");
        // A flag counts as off only when it is exactly false (absent or null: on).
        if (animations != appearance.end() && animations->is_boolean())
            look.animations = animations->get<bool>();
        const auto picture = appearance.find("appBackgroundImage");
        if (picture != appearance.end() && !picture->is_null()) {
            look.transparentBackground = true;
            if (picture->is_string() && !picture->get<std::string>().empty())
                look.backgroundSource = pictureUrl(QString::fromStdString(picture->get<std::string>()));
        }
    }
    look.backgroundOpacity = std::clamp(number(appearance, "appBackgroundOpacity", 0.45), 0.1, 1.0);
    look.backgroundShade = std::clamp(number(appearance, "appBackgroundShade", 0.35), 0.0, 0.8);
    return look;
}

} // namespace tavelin
