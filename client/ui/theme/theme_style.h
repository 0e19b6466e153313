#pragma once

#include "ui/theme/quen_theme.h"

#include <QObject>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

namespace tavelin {

// The current look for QML: the theme for the chosen brightness and accent, the text scale,
// and the motion switch. The application root sets the inputs from AppState on every
// change; every control reads from here, so a change reaches all screens at once.
class ThemeStyle : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(Theme)
    QML_SINGLETON
    Q_PROPERTY(bool dark READ dark WRITE setDark NOTIFY themeChanged)
    Q_PROPERTY(QColor accent READ accent WRITE setAccent NOTIFY themeChanged)
    Q_PROPERTY(bool transparentBackground READ transparentBackground WRITE setTransparentBackground NOTIFY themeChanged)
    Q_PROPERTY(QVariantMap colors READ colors NOTIFY themeChanged)
    Q_PROPERTY(qreal textScale READ textScale WRITE setTextScale NOTIFY textScaleChanged)
    // QuenMotion: the user's "animations" preference and the system's wish to disable animations.
    Q_PROPERTY(bool motionEnabled READ motionEnabled WRITE setMotionEnabled NOTIFY motionChanged)
    Q_PROPERTY(bool systemAnimationsDisabled READ systemAnimationsDisabled WRITE setSystemAnimationsDisabled NOTIFY motionChanged)
    Q_PROPERTY(bool motionAllowed READ motionAllowed NOTIFY motionChanged)
    // Readable text and field colours for the current brightness (see _rebuild).
    Q_PROPERTY(QColor foreground READ foreground NOTIFY themeChanged)
    Q_PROPERTY(QColor fieldFill READ fieldFill NOTIFY themeChanged)
    Q_PROPERTY(QColor fieldBorder READ fieldBorder NOTIFY themeChanged)
    Q_PROPERTY(QString fontFamily READ fontFamily CONSTANT)
    Q_PROPERTY(QColor text READ text CONSTANT)
    Q_PROPERTY(QColor muted READ muted CONSTANT)
    Q_PROPERTY(QColor hint READ hint CONSTANT)
    Q_PROPERTY(QColor onAccent READ onAccent CONSTANT)
    Q_PROPERTY(QColor noticeCard READ noticeCard CONSTANT)
    Q_PROPERTY(QColor online READ online CONSTANT)
    Q_PROPERTY(QColor defaultAccent READ defaultAccent CONSTANT)

public:
    explicit ThemeStyle(QObject* parent = nullptr);

    bool dark() const { return m_dark; }
    void setDark(bool dark);
    QColor accent() const { return m_accent; }
    void setAccent(const QColor& accent);
    bool transparentBackground() const { return m_transparentBackground; }
    void setTransparentBackground(bool transparent);
    QVariantMap colors() const { return m_colors; }
    qreal textScale() const { return m_textScale; }
    void setTextScale(qreal scale);
    bool motionEnabled() const { return m_motionEnabled; }
    void setMotionEnabled(bool enabled);
    bool systemAnimationsDisabled() const { return m_systemAnimationsDisabled; }
    void setSystemAnimationsDisabled(bool disabled);
    bool motionAllowed() const { return m_motionEnabled && !m_systemAnimationsDisabled; }

    QColor foreground() const { return m_dark ? text() : QColor::fromRgba(0xFF18181B); }
    QColor fieldFill() const { return m_dark ? QColor(255, 255, 255, 10) : QColor::fromRgba(0xFFF0F0F3); }
    QColor fieldBorder() const { return m_dark ? QColor::fromRgba(0x14FFFFFF) : QColor(0, 0, 0, 31); }
    QString fontFamily() const { return QStringLiteral("Geist"); }
    QColor text() const { return QColor::fromRgba(quen_colors::text); }
    QColor muted() const { return QColor::fromRgba(quen_colors::muted); }
    QColor hint() const { return QColor::fromRgba(quen_colors::hint); }
    QColor onAccent() const { return QColor::fromRgba(quen_colors::onAccent); }
    QColor noticeCard() const { return QColor::fromRgba(quen_colors::noticeCard); }
    QColor online() const { return QColor::fromRgba(quen_colors::online); }
    QColor defaultAccent() const { return QColor::fromRgba(quen_colors::defaultAccent); }

    Q_INVOKABLE QString initials(const QString& name) const;
    Q_INVOKABLE QColor avatarColor(const QString& name) const;
    // `color` with its alpha replaced by `opacity` (0..1).
    Q_INVOKABLE QColor alpha(const QColor& color, qreal opacity) const;

Q_SIGNALS:
    void themeChanged();
    void textScaleChanged();
    void motionChanged();

private:
    void _rebuild();

    bool m_dark = true;
    QColor m_accent = QColor::fromRgba(quen_colors::defaultAccent);
    bool m_transparentBackground = false;
    QVariantMap m_colors;
    qreal m_textScale = 1.0;
    bool m_motionEnabled = true;
    bool m_systemAnimationsDisabled = false;
};

} // namespace tavelin
