#include "ui/theme/theme_style.h"

#include "ui/avatar/avatar_text.h"

#include <QtGlobal>

namespace tavelin {

ThemeStyle::ThemeStyle(QObject* parent) : QObject(parent)
{
    // Qt offers no portable "disable animations" accessibility flag; the desktop session can
    // pass it in through the environment.
    m_systemAnimationsDisabled = qEnvironmentVariableIntValue("TAVELIN_REDUCE_MOTION") == 1;
    _rebuild();
}

void ThemeStyle::setDark(bool dark)
{
    if (m_dark == dark)
        return;
    m_dark = dark;
    _rebuild();
}

void ThemeStyle::setAccent(const QColor& accent)
{
    const QColor value = accent.isValid() ? accent : QColor::fromRgba(quen_colors::defaultAccent);
    if (m_accent == value)
        return;
    m_accent = value;
    _rebuild();
}

void ThemeStyle::setTransparentBackground(bool transparent)
{
    if (m_transparentBackground == transparent)
        return;
    m_transparentBackground = transparent;
    _rebuild();
}

void ThemeStyle::setTextScale(qreal scale)
{
    if (qFuzzyCompare(m_textScale, scale) || !(scale > 0))
        return;
    m_textScale = scale;
    Q_EMIT textScaleChanged();
}

void ThemeStyle::setMotionEnabled(bool enabled)
{
    if (m_motionEnabled == enabled)
        return;
    m_motionEnabled = enabled;
    Q_EMIT motionChanged();
}

void ThemeStyle::setSystemAnimationsDisabled(bool disabled)
{
    if (m_systemAnimationsDisabled == disabled)
        return;
    m_systemAnimationsDisabled = disabled;
    Q_EMIT motionChanged();
}

QString ThemeStyle::initials(const QString& name) const { return avatarInitials(name); }

QColor ThemeStyle::avatarColor(const QString& name) const { return _avatarColor(name); }

QColor ThemeStyle::alpha(const QColor& color, qreal opacity) const
{
    QColor c = color;
    c.setAlphaF(float(std::clamp(opacity, 0.0, 1.0)));
    return c;
}

void ThemeStyle::_rebuild()
{
    const QuenTheme theme = quenTheme(m_dark, m_accent);
    m_colors = theme.toVariant();
    if (m_transparentBackground)
        m_colors.insert(QStringLiteral("background"), QColor(Qt::transparent));
    Q_EMIT themeChanged();
}

} // namespace tavelin
