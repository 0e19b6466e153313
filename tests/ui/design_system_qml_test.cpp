#include "qml_fixture.h"

#include <QElapsedTimer>
#include <QPointer>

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

TEST_F(DesignSystem, PagesSlideInAndCloseFromAnyDepth)
{
    auto* w = show(R"(
        OverlayHost { id: host; objectName: "host"; anchors.fill: parent; home: Rectangle { objectName: "home" } }
        Component { id: page; Rectangle { color: "#202020" } }
        function open(name) { return host.openPage(page, { objectName: name }, false) }
    )", 600, 500);
    ASSERT_TRUE(w);
    auto* host = find("host");
    auto* pages = find("pages");
    ASSERT_GT(host->property("pushDuration").toInt(), 0);
    auto settled = [&] { return QTest::qWaitFor([&] { return !pages->property("busy").toBool(); }, 3000); };
    auto open = [&](const QString& name) {
        call(w, "open", {name});
        EXPECT_TRUE(pages->property("busy").toBool()) << "the page slides in";
        EXPECT_TRUE(settled());
        return QPointer<QQuickItem>(find(name.toLatin1().constData()));
    };
    const QPointer<QQuickItem> first = open(QStringLiteral("first"));
    const QPointer<QQuickItem> second = open(QStringLiteral("second"));
    const QPointer<QQuickItem> third = open(QStringLiteral("third"));
    ASSERT_TRUE(first && second && third);
    EXPECT_EQ(host->property("pageDepth").toInt(), 3);
    EXPECT_FALSE(find("home")->isVisible());
    EXPECT_FALSE(first->isVisible());
    EXPECT_FALSE(second->isVisible());
    EXPECT_TRUE(third->isVisible());
    EXPECT_EQ(third->x(), 0);
    EXPECT_EQ(third->width(), 600);

    // A page under the top one closes at once; the top stays where it is.
    call(host, "closePage", {QVariant::fromValue<QObject*>(second.data())});
    settle();
    EXPECT_FALSE(second);
    EXPECT_EQ(host->property("pageDepth").toInt(), 2);
    EXPECT_EQ(pages->property("currentItem").value<QQuickItem*>(), third.data());

    // The top page slides out and the one under it comes back into place.
    call(host, "closePage", {QVariant::fromValue<QObject*>(third.data())});
    EXPECT_TRUE(pages->property("busy").toBool());
    EXPECT_TRUE(first->isVisible());
    ASSERT_TRUE(settled());
    settle();
    EXPECT_FALSE(third);
    EXPECT_EQ(first->x(), 0);

    // So does the last one, over the home screen.
    call(host, "closePage", {QVariant::fromValue<QObject*>(first.data())});
    EXPECT_TRUE(pages->property("busy").toBool());
    EXPECT_TRUE(find("home")->isVisible());
    EXPECT_EQ(host->property("pageDepth").toInt(), 0);
    ASSERT_TRUE(settled());
    settle();
    EXPECT_FALSE(first);
    EXPECT_TRUE(find("home")->isVisible());
}

TEST_F(DesignSystem, APageOpenedDuringASlideEndsItFirst)
{
    auto* w = show(R"(
        OverlayHost { id: host; objectName: "host"; anchors.fill: parent }
        Component { id: page; Rectangle {} }
        function open(name) { return host.openPage(page, { objectName: name }, false) }
    )", 600, 500);
    ASSERT_TRUE(w);
    auto* pages = find("pages");
    call(w, "open", {QStringLiteral("first")});
    call(w, "open", {QStringLiteral("second")}); // while the first still slides in
    const QPointer<QQuickItem> first = find("first");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->x(), 0) << "the first page is put in place before the next slide";
    ASSERT_TRUE(QTest::qWaitFor([&] { return !pages->property("busy").toBool(); }, 3000));
    EXPECT_FALSE(first->isVisible());
    EXPECT_EQ(find("second")->x(), 0);

    call(find("host"), "popToRoot");
    settle();
    EXPECT_EQ(pages->property("depth").toInt(), 0);
    EXPECT_FALSE(first);
}

TEST_F(DesignSystem, ScrollHandleFollowsAndMovesTheContent)
{
    auto* w = show(R"(
        property real tall: 2000
        PageBody { objectName: "body"; anchors.fill: parent; Rectangle { width: 10; height: tall } }
    )", 400, 400);
    ASSERT_TRUE(w);
    auto* body = find("body");
    auto* handle = find("scrollHandle");
    ASSERT_TRUE(body && handle);
    ASSERT_TRUE(handle->isVisible());
    EXPECT_EQ(handle->opacity(), 0) << "hidden until the content moves or the pointer comes";
    EXPECT_NEAR(handle->height(), 400.0 * 400 / 2040, 1);

    // Dragging the handle by a quarter of its free track moves the content by a quarter too.
    const QPointF grip = handle->mapToScene(QPointF(handle->width() / 2, handle->height() / 2));
    const qreal track = 400 - handle->height();
    QTest::mousePress(w, Qt::LeftButton, Qt::NoModifier, grip.toPoint());
    EXPECT_EQ(handle->opacity(), 1);
    QTest::mouseMove(w, (grip + QPointF(0, track / 4)).toPoint());
    QTest::mouseRelease(w, Qt::LeftButton, Qt::NoModifier, (grip + QPointF(0, track / 4)).toPoint());
    EXPECT_NEAR(body->property("contentY").toReal(), (2040 - 400) / 4.0, 8);
    EXPECT_NEAR(handle->y(), track / 4, 2);

    // A press below the handle pages down; the end of the content is a hard stop.
    for (int i = 0; i < 10; ++i)
        clickAt(QPointF(395, 398));
    EXPECT_EQ(body->property("contentY").toReal(), 2040 - 400);
    EXPECT_NEAR(handle->y() + handle->height(), 400, 1);

    w->setProperty("tall", 100); // the column lays out again at the next frame
    EXPECT_TRUE(QTest::qWaitFor([&] { return !handle->isVisible(); }, 2000)) << "nothing to scroll";
}

} // namespace
} // namespace tavelin
