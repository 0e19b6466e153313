#include "state/app_state.h"

#include <gtest/gtest.h>

#include "state/wait.h"

#include <QCoro/QCoroTask>
#include <QSettings>
#include <QTemporaryDir>

using namespace tavelin;
using tavelin::testsupport::finish;

namespace {

// An AppState over a real preference file in a temporary folder; `restart()` builds a fresh
// one over the same file, as the next launch would.
class Preferences : public ::testing::Test {
protected:
    void SetUp() override { restart(); }

    void restart()
    {
        state.reset();
        AppStateOptions options;
        options.apiBaseUrl = QUrl(QStringLiteral("https://127.0.0.1:1/api/v1"));
        options.openPreferences = [path = settingsPath()] {
            return std::make_unique<QSettings>(path, QSettings::NativeFormat);
        };
        state = std::make_unique<AppState>(std::move(options));
        finish(state->initialize());
    }

    QString settingsPath() const { return dir.filePath(QStringLiteral("preferences.conf")); }

    void storeRaw(const QVariant& appearance)
    {
        QSettings settings(settingsPath(), QSettings::NativeFormat);
        settings.setValue(QStringLiteral("appearance"), appearance);
    }

    void set(const char* key, Json value) { finish(state->set(QString::fromUtf8(key), std::move(value))); }

    QTemporaryDir dir;
    std::unique_ptr<AppState> state;
};

} // namespace

TEST_F(Preferences, EmptyMapGivesTheDefaults)
{
    EXPECT_TRUE(state->appearance().empty());
    EXPECT_EQ(state->themeMode(), AppState::ThemeMode::Dark);
    EXPECT_EQ(state->accent().rgba(), 0xFF2AABEEu);
    EXPECT_EQ(state->fontSize(), 14.0);
    EXPECT_TRUE(state->flag(QStringLiteral("animations")));
    EXPECT_TRUE(state->flag(QStringLiteral("Личные чаты.enabled")));
    EXPECT_EQ(state->choice(QStringLiteral("download.mobile"), QStringLiteral("Фото и аудио")),
              QStringLiteral("Фото и аудио"));
}

TEST_F(Preferences, ThemeTextChoosesTheMode)
{
    const std::pair<Json, AppState::ThemeMode> cases[] = {
        {"Светлая", AppState::ThemeMode::Light}, {"Системная", AppState::ThemeMode::System},
        {"Тёмная", AppState::ThemeMode::Dark},   {"Sepia", AppState::ThemeMode::Dark},
        {"светлая", AppState::ThemeMode::Dark},  {nullptr, AppState::ThemeMode::Dark},
    };
    for (const auto& [value, mode] : cases) {
        set("theme", value);
        EXPECT_EQ(state->themeMode(), mode) << value.dump();
    }
}

TEST_F(Preferences, GettersReadTheirKinds)
{
    set("accent", 0xFF00C853u);
    EXPECT_EQ(state->accent(), QColor(0x00, 0xC8, 0x53, 0xFF));
    set("accent", 4278241363.9); // a float is truncated
    EXPECT_EQ(state->accent().rgba(), 4278241363u);
    set("fontSize", 17);
    EXPECT_EQ(state->fontSize(), 17.0);
    set("fontSize", 15.5);
    EXPECT_EQ(state->fontSize(), 15.5);
    set("timestamps", false);
    EXPECT_FALSE(state->flag(QStringLiteral("timestamps")));
    set("timestamps", nullptr);
    EXPECT_TRUE(state->flag(QStringLiteral("timestamps")));
    set("chatFilter", "unread");
    EXPECT_EQ(state->choice(QStringLiteral("chatFilter"), QStringLiteral("all")), QStringLiteral("unread"));
}

TEST_F(Preferences, WrongKindRaisesFromItsGetter)
{
    set("accent", "#2AABEE");
    EXPECT_THROW(state->accent(), PreferenceKindError);
    set("fontSize", "14");
    EXPECT_THROW(state->fontSize(), PreferenceKindError);
    set("theme", 1);
    EXPECT_THROW(state->themeMode(), PreferenceKindError);
    set("vibration", "true");
    EXPECT_THROW(state->flag(QStringLiteral("vibration")), PreferenceKindError);
    set("vibration", 1);
    EXPECT_THROW(state->flag(QStringLiteral("vibration")), PreferenceKindError);
    set("download.wifi", Json::array({"Все медиафайлы"}));
    EXPECT_THROW(state->choice(QStringLiteral("download.wifi"), QString()), PreferenceKindError);
    // The wrong value stays: nothing repairs the map behind the user's back.
    EXPECT_TRUE(state->appearance().at("accent").is_string());
}

TEST_F(Preferences, SetNotifiesBeforePersistingAndSurvivesARestart)
{
    std::vector<QVariant> storedWhenNotified;
    state->addListener([this, &storedWhenNotified] {
        storedWhenNotified.push_back(QSettings(settingsPath(), QSettings::NativeFormat).value("appearance"));
    });
    set("accent", 0xFF00C853u);
    ASSERT_EQ(storedWhenNotified.size(), 1u);
    EXPECT_FALSE(storedWhenNotified[0].isValid()) << "listeners run before the write";
    EXPECT_EQ(state->accent().green(), 0xC8);

    set("favoriteChats", Json::array({"c1", "c2"}));
    restart();
    EXPECT_EQ(state->accent().rgba(), 0xFF00C853u);
    EXPECT_EQ(state->appearance().at("favoriteChats"), Json::array({"c1", "c2"}));
}

TEST_F(Preferences, StoredTextThatIsNoObjectIsIgnored)
{
    for (const QVariant& stored : {QVariant(QStringLiteral("{not json")), QVariant(QStringLiteral("[1,2]")),
                                   QVariant(QStringLiteral("\"text\"")), QVariant(QString())}) {
        storeRaw(stored);
        restart();
        EXPECT_TRUE(state->appearance().empty()) << stored.toString().toStdString();
        EXPECT_EQ(state->themeMode(), AppState::ThemeMode::Dark);
    }
    storeRaw(QStringLiteral(R"({"theme":"Светлая","fontSize":18})"));
    restart();
    EXPECT_EQ(state->themeMode(), AppState::ThemeMode::Light);
    EXPECT_EQ(state->fontSize(), 18.0);
}

TEST_F(Preferences, AppearanceResetDropsTheLookAndKeepsTheRest)
{
    for (const char* key : {"theme", "shape", "wallpaperImage"})
        set(key, "x");
    for (const char* key : {"fontSize", "wallpaper", "wallpaperOpacity", "accent", "incoming", "outgoing"})
        set(key, 1);
    set("animations", false);
    set("appBackgroundImage", "/pictures/bg.png");
    set("favoriteChats", Json::array({"c1"}));

    int notifications = 0;
    state->addListener([&notifications] { ++notifications; });
    finish(state->resetAppearance());

    EXPECT_EQ(notifications, 1);
    EXPECT_EQ(state->appearance(),
              Json({{"animations", true}, {"appBackgroundImage", "/pictures/bg.png"}, {"favoriteChats", {"c1"}}}));
    EXPECT_EQ(state->themeMode(), AppState::ThemeMode::Dark);
    EXPECT_EQ(state->accent().rgba(), 0xFF2AABEEu);
    EXPECT_EQ(state->fontSize(), 14.0);
    restart();
    EXPECT_TRUE(state->flag(QStringLiteral("animations")));
    EXPECT_EQ(state->appearance().size(), 3u);
}

TEST(Listeners, RunSynchronouslyInRegistrationOrderUntilRemoved)
{
    AppStateOptions options;
    options.apiBaseUrl = QUrl(QStringLiteral("https://127.0.0.1:1/api/v1"));
    AppState state(std::move(options));
    std::vector<int> calls;
    state.addListener([&calls] { calls.push_back(1); });
    const auto second = state.addListener([&calls] { calls.push_back(2); });
    state.addListener([&calls] { calls.push_back(3); });

    state.notifyListeners();
    EXPECT_EQ(calls, (std::vector<int>{1, 2, 3}));
    state.removeListener(second);
    state.notifyListeners();
    EXPECT_EQ(calls, (std::vector<int>{1, 2, 3, 1, 3}));
}
