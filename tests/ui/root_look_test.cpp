#include "ui/app/root_look.h"

#include <gtest/gtest.h>

namespace tavelin {
namespace {

const QColor kAccent = QColor::fromRgba(0xFF2AABEE);

TEST(RootLook, DefaultsFromAnEmptyMap)
{
    const RootLook look = rootLook(Json::object(), RootThemeMode::Dark, false, kAccent, 14);
    EXPECT_TRUE(look.dark);
    EXPECT_EQ(look.textScale, 1.0);
    EXPECT_TRUE(look.animations);
    EXPECT_FALSE(look.transparentBackground);
    EXPECT_TRUE(look.backgroundSource.isEmpty());
    EXPECT_DOUBLE_EQ(look.backgroundOpacity, 0.45);
    EXPECT_DOUBLE_EQ(look.backgroundShade, 0.35);
}

TEST(RootLook, TextScaleFollowsFontSize)
{
    const std::pair<double, double> cases[] = {{14, 1.0}, {21, 1.5}, {12, 12.0 / 14}, {20, 20.0 / 14}};
    for (const auto& [size, scale] : cases)
        EXPECT_DOUBLE_EQ(rootLook(Json::object(), RootThemeMode::Dark, false, kAccent, size).textScale, scale);
}

TEST(RootLook, ThemeModes)
{
    EXPECT_FALSE(rootLook({}, RootThemeMode::Light, true, kAccent, 14).dark);
    EXPECT_TRUE(rootLook({}, RootThemeMode::Dark, false, kAccent, 14).dark);
    EXPECT_TRUE(rootLook({}, RootThemeMode::System, true, kAccent, 14).dark);
    EXPECT_FALSE(rootLook({}, RootThemeMode::System, false, kAccent, 14).dark);
}

TEST(RootLook, BackgroundPictureAndClamps)
{
    struct Case {
        Json map;
        bool transparent;
        bool picture;
        double opacity;
        double shade;
    };
    const Case cases[] = {
        {Json{{"appBackgroundImage", "/data/bg.jpg"}, {"appBackgroundOpacity", 0}, {"appBackgroundShade", 1}}, true, true, 0.1, 0.8},
        {Json{{"appBackgroundImage", "file:///data/bg.jpg"}, {"appBackgroundOpacity", 2.5}, {"appBackgroundShade", -1}}, true, true, 1.0, 0.0},
        {Json{{"appBackgroundImage", "https://example.org/bg.jpg"}, {"appBackgroundOpacity", 0.7}}, true, true, 0.7, 0.35},
        // A number instead of a text: the screens turn transparent but no picture is painted.
        {Json{{"appBackgroundImage", 42}}, true, false, 0.45, 0.35},
        {Json{{"appBackgroundImage", nullptr}}, false, false, 0.45, 0.35},
        // Values of the wrong kind read as their defaults.
        {Json{{"appBackgroundOpacity", "dim"}, {"appBackgroundShade", true}}, false, false, 0.45, 0.35},
    };
    for (const auto& c : cases) {
        const RootLook look = rootLook(c.map, RootThemeMode::Dark, false, kAccent, 14);
        EXPECT_EQ(look.transparentBackground, c.transparent) << c.map.dump();
        EXPECT_EQ(!look.backgroundSource.isEmpty(), c.picture) << c.map.dump();
        EXPECT_DOUBLE_EQ(look.backgroundOpacity, c.opacity) << c.map.dump();
        EXPECT_DOUBLE_EQ(look.backgroundShade, c.shade) << c.map.dump();
    }
    EXPECT_EQ(pictureUrl(QStringLiteral("/data/bg.jpg")), QUrl(QStringLiteral("file:///data/bg.jpg")));
    EXPECT_EQ(pictureUrl(QStringLiteral("https://example.org/a.png")).scheme(), QStringLiteral("https"));
}

TEST(RootLook, AnimationsFlag)
{
    EXPECT_FALSE(rootLook(Json{{"animations", false}}, RootThemeMode::Dark, false, kAccent, 14).animations);
    EXPECT_TRUE(rootLook(Json{{"animations", nullptr}}, RootThemeMode::Dark, false, kAccent, 14).animations);
}

} // namespace
} // namespace tavelin
