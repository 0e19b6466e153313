#include "qml_fixture.h"

#include <QElapsedTimer>

namespace tavelin {
namespace {

using testing::QmlFixture;

class DesignSystem : public QmlFixture {};

TEST_F(DesignSystem, BusyButtonIgnoresTaps)
{
    auto* w = show(R"(
        property int taps: 0
        QuenButton { objectName: "button"; width: 300; label: "Получить код"; action: () => taps++ }
    )");
    ASSERT_TRUE(w);
    auto* button = find("button");
    clickItem(button);
    EXPECT_EQ(w->property("taps").toInt(), 1);
    button->setProperty("busy", true);
    clickItem(button);
    clickItem(button);
    EXPECT_EQ(w->property("taps").toInt(), 1);
    button->setProperty("busy", false);
    button->setProperty("action", QVariant());
    clickItem(button); // no action: disabled, and nothing throws
    EXPECT_EQ(w->property("taps").toInt(), 1);
    EXPECT_FALSE(button->property("enabledNow").toBool());
}

TEST_F(DesignSystem, ButtonSizeSwitchesAt700Pixels)
{
    const std::tuple<int, qreal, qreal> cases[] = {{700, 48, 12}, {699, 50, 14}, {1200, 48, 12}, {360, 50, 14}};
    for (const auto& [width, height, radius] : cases) {
        auto* w = show(R"(QuenButton { objectName: "button"; width: 200; label: "x" })", width);
        ASSERT_TRUE(w);
        EXPECT_EQ(find("button")->height(), height) << width;
        EXPECT_EQ(find("quenButtonBackground")->property("radius").toReal(), radius) << width;
    }
}

TEST_F(DesignSystem, NoticeTextIsTheLightPrimaryTextOnItsDarkCardInBothThemes)
{
    for (const bool dark : {true, false}) {
        auto* w = show(QStringLiteral(R"(
            Binding { target: Theme; property: "dark"; value: %1 }
            OverlayHost { objectName: "host"; anchors.fill: parent }
        )").arg(dark ? QStringLiteral("true") : QStringLiteral("false")).toUtf8(), 800, 600);
        ASSERT_TRUE(w);
        call(find("host"), "showNotice", {QStringLiteral("Ссылка скопирована")});
        auto* text = find("noticeText");
        ASSERT_TRUE(text);
        EXPECT_EQ(text->property("color").value<QColor>(), QColor(0xF4, 0xF4, 0xF5)) << (dark ? "dark" : "light");
    }
}

TEST_F(DesignSystem, NoticesDoNotQueueAndEachLives2300Ms)
{
    auto* w = show(R"(OverlayHost { objectName: "host"; anchors.fill: parent })", 800, 600);
    ASSERT_TRUE(w);
    auto* host = find("host");
    auto noticeCount = [&] { return host->property("noticeCount").toInt(); };

    QElapsedTimer clock;
    clock.start();
    call(host, "showNotice", {QStringLiteral("Первое")});
    QTest::qWait(1000);
    const qint64 secondShown = clock.elapsed();
    call(host, "showNotice", {QStringLiteral("Второе")});
    EXPECT_EQ(noticeCount(), 2); // drawn over one another, not queued

    // Each lives 2.3 s from its own start. A loaded machine may fire the timers late, never
    // early (a coarse timer may be 5 % early: 115 ms), so only the earliest moments are
    // bounded tightly; "late" only has to mean "within seconds".
    ASSERT_TRUE(QTest::qWaitFor([&] { return noticeCount() < 2; }, 8000));
    const qint64 firstGone = clock.elapsed();
    EXPECT_EQ(noticeCount(), 1) << "the second must outlive the first";
    EXPECT_GE(firstGone, 2300 - 115);
    ASSERT_TRUE(QTest::qWaitFor([&] { return noticeCount() == 0; }, 8000));
    const qint64 secondGone = clock.elapsed();
    EXPECT_GE(secondGone - secondShown, 2300 - 115);
}

TEST_F(DesignSystem, NoticeCardLayoutAndTouches)
{
    auto* w = show(R"(OverlayHost { objectName: "host"; anchors.fill: parent })", 1000, 600);
    ASSERT_TRUE(w);
    call(find("host"), "showNotice", {QStringLiteral("Скопировано")});
    auto* notice = find("notice");
    ASSERT_NE(notice, nullptr);
    EXPECT_EQ(notice->width(), 420);        // at most 420 wide
    EXPECT_FALSE(notice->isEnabled());      // ignores all touches
    (void)QTest::qWaitFor([&] { return notice->opacity() >= 1.0; }, 1000);
    EXPECT_NEAR(notice->y() + notice->height(), 600 - 18, 0.5);
    EXPECT_NEAR(notice->x(), (1000 - 420) / 2.0, 0.5);
}

TEST_F(DesignSystem, DialogCompletesWithTheChosenValueOrNothingOnTheBarrier)
{
    auto* w = show(R"(
        property var results: []
        OverlayHost { objectName: "host"; anchors.fill: parent }
        function open() {
            Quen.showQuenDialog("Удалить?", "Сообщение будет удалено.",
                [{ text: "Отмена", value: "cancel" }, { text: "Удалить", value: "delete", filled: true }],
                (value) => { results = results.concat([value === undefined ? "none" : value]) })
        }
    )");
    ASSERT_TRUE(w);
    auto* host = find("host");
    call(w, "open");
    EXPECT_EQ(host->property("dialogCount").toInt(), 1);
    EXPECT_EQ(find("dialogTitle")->property("text").toString(), QStringLiteral("Удалить?"));
    clickAt(QPointF(5, 5)); // the barrier
    clickAt(QPointF(5, 5)); // a second tap while it closes completes nothing more
    (void)QTest::qWaitFor([&] { return host->property("dialogCount").toInt() == 0; }, 2000);
    EXPECT_EQ(w->property("results").toStringList(), QStringList{QStringLiteral("none")});

    call(w, "open");
    clickItem(find("dialogAction1"));
    (void)QTest::qWaitFor([&] { return host->property("dialogCount").toInt() == 0; }, 2000);
    EXPECT_EQ(w->property("results").toStringList(), (QStringList{QStringLiteral("none"), QStringLiteral("delete")}));
}

TEST_F(DesignSystem, MotionFollowsThePreferenceAndTheSystem)
{
    auto* w = show(R"(
        property bool allowed: Quen.motionAllowed
        function set(pref, system) { Theme.motionEnabled = pref; Theme.systemAnimationsDisabled = system }
    )");
    ASSERT_TRUE(w);
    const std::tuple<bool, bool, bool> cases[] = {{true, false, true}, {false, false, false}, {true, true, false}, {false, true, false}};
    for (const auto& [preference, systemDisabled, allowed] : cases) {
        call(w, "set", {preference, systemDisabled});
        EXPECT_EQ(w->property("allowed").toBool(), allowed) << preference << systemDisabled;
    }
    call(w, "set", {true, false});
}

TEST_F(DesignSystem, UserAvatarFallsBackToInitials)
{
    auto* w = show(R"(
        UserAvatar { objectName: "broken"; name: "дизайн   команда проекта"; avatarUrl: "file:///nonexistent/avatar.png"; radius_: 20 }
    )");
    ASSERT_TRUE(w);
    auto* broken = find("broken");
    (void)QTest::qWaitFor([&] { return !broken->property("pictureShown").toBool(); }, 2000);
    QTest::qWait(200);
    EXPECT_FALSE(broken->property("pictureShown").toBool());
    auto* initials = broken->findChild<QQuickItem*>(QStringLiteral("avatarInitials"));
    ASSERT_NE(initials, nullptr);
    EXPECT_TRUE(initials->isVisible());
    EXPECT_EQ(initials->property("text").toString(), QStringLiteral("ДК"));
    EXPECT_EQ(broken->width(), 42); // 2 x radius + 2
}

} // namespace
} // namespace tavelin
