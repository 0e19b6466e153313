#include "state/app_state.h"

#include <QCoreApplication>
#include <QSettings>

#include <array>

namespace tavelin {

namespace {

const QString kAppearanceKey = QStringLiteral("appearance");
constexpr quint32 kDefaultAccent = 0xFF2AABEE;
constexpr double kDefaultFontSize = 14;

[[noreturn]] void throwWrongKind(const QString& key, const Json& value, const char* expected)
{
    throw PreferenceKindError("appearance key \"" + key.toStdString() + "\" holds " + value.type_name()
                              + ", expected " + expected);
}

} // namespace

void AppState::_openPreferences()
{
    if (m_preferences)
        return;
    m_preferences = m_openPreferences ? m_openPreferences() : std::make_unique<QSettings>();
}

void AppState::_loadAppearance()
{
    if (!m_preferences)
        return;
    const QVariant stored = m_preferences->value(kAppearanceKey);
    if (!stored.isValid())
        return;
    const Json decoded = Json::parse(stored.toString().toStdString(), nullptr, false);
    if (decoded.is_discarded() || !decoded.is_object())
        return;
    for (auto it = decoded.begin(); it != decoded.end(); ++it)
        m_appearance[it.key()] = it.value();
}

QCoro::Task<> AppState::_persistAppearance()
{
    if (!m_preferences)
        co_return;
    const std::string text = m_appearance.dump(-1, ' ', false, Json::error_handler_t::replace);
    m_preferences->setValue(kAppearanceKey, QString::fromStdString(text));
    m_preferences->sync();
}

const Json* AppState::_appearanceValue(const QString& key) const
{
    const auto it = m_appearance.find(key.toStdString());
    if (it == m_appearance.end() || it->is_null())
        return nullptr;
    return &*it;
}

AppState::ThemeMode AppState::themeMode() const
{
    const QString theme = choice(QStringLiteral("theme"), QString());
    if (theme == QStringLiteral("Светлая"))
        return ThemeMode::Light;
    if (theme == QStringLiteral("Системная"))
        return ThemeMode::System;
    return ThemeMode::Dark;
}

QColor AppState::accent() const
{
    const QString key = QStringLiteral("accent");
    const Json* value = _appearanceValue(key);
    if (!value)
        return QColor::fromRgba(kDefaultAccent);
    quint32 argb = 0;
    if (value->is_number_integer())
        argb = static_cast<quint32>(value->get<std::int64_t>());
    else if (value->is_number_float())
        argb = static_cast<quint32>(static_cast<std::int64_t>(value->get<double>()));
    else
        throwWrongKind(key, *value, "a number");
    return QColor::fromRgba(argb);
}

double AppState::fontSize() const
{
    const QString key = QStringLiteral("fontSize");
    const Json* value = _appearanceValue(key);
    if (!value)
        return kDefaultFontSize;
    if (!value->is_number())
        throwWrongKind(key, *value, "a number");
    return value->get<double>();
}

bool AppState::flag(const QString& key) const
{
    const Json* value = _appearanceValue(key);
    if (!value)
        return true;
    if (!value->is_boolean())
        throwWrongKind(key, *value, "a boolean");
    return value->get<bool>();
}

QString AppState::choice(const QString& key, const QString& fallback) const
{
    const Json* value = _appearanceValue(key);
    if (!value)
        return fallback;
    if (!value->is_string())
        throwWrongKind(key, *value, "a string");
    return QString::fromStdString(value->get<std::string>());
}

QCoro::Task<> AppState::set(QString key, Json value)
{
    m_appearance[key.toStdString()] = std::move(value);
    notifyListeners();
    co_await _persistAppearance();
}

QCoro::Task<> AppState::resetAppearance()
{
    static const std::array<const char*, 9> lookAndFeel = {
        "theme", "fontSize", "shape", "wallpaper", "wallpaperImage", "wallpaperOpacity", "accent", "incoming", "outgoing",
    };
    for (const char* key : lookAndFeel)
        m_appearance.erase(key);
    co_await set(QStringLiteral("animations"), true);
}

} // namespace tavelin
