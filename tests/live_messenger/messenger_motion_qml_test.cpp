/*
 * Checks the process-wide switch that turns messenger animations on or off, and the QuenPressScale
 * item that obeys it. The first three tests change the switch from C++ or from environment
 * variables and read it back through C++, through a QML binding and through a second QML engine.
 * The press tests load one shared QML snippet, send real mouse events to its window and read back
 * the item's scale, its opacity and the counters its signal handlers raise. The switch outlives
 * each test, so the fixture resets it on destruction; the animated press test relies on starting
 * with motion allowed.
 */
#include "live_messenger/messenger_motion.h"
#include "ui/qml_fixture.h"

#include <QSignalSpy>
#include <QtQml/qqmlextensionplugin.h>

// The module is imported by the other test file of this executable.

namespace tavelin {
namespace {

// Puts the process-wide motion check back as the platform has it after each test.
class MotionFixture : public testing::QmlFixture {
protected:
    MotionFixture() { extraImports = "import Tavelin.LiveMessenger\n"; }
    ~MotionFixture() override
    {
        MessengerMotion::instance()->setAccessibleNavigation(false);
        MessengerMotion::instance()->setAnimationsDisabled(false);
    }
    static void setMotion(bool navigation, bool disabled)
    {
        // Two separate steps, so a state nobody asked for can show in between: going from (true,
        // false) to (false, true) passes through (false, false), where motion is allowed. Read the
        // result only after both calls.
        MessengerMotion::instance()->setAccessibleNavigation(navigation);
        MessengerMotion::instance()->setAnimationsDisabled(disabled);
    }
    void press(QQuickItem* item, Qt::MouseButton button = Qt::LeftButton)
    {
        QTest::mousePress(window.get(), button, Qt::NoModifier, centre(item));
    }
    void release(QQuickItem* item, Qt::MouseButton button = Qt::LeftButton)
    {
        QTest::mouseRelease(window.get(), button, Qt::NoModifier, centre(item));
    }
    static QPoint centre(QQuickItem* item)
    {
        // mapToScene applies the item's current scale and position, so the point is taken afresh
        // for each event, even while the item is shrunk. A 120 by 48 item has its local centre at
        // (60, 24).
        return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
    }
    // A name the window does not have gives an invalid variant and so 0, which means a misspelt
    // counter would pass a check for zero.
    int count(const char* property) const { return window->property(property).toInt(); }
};

TEST_F(MotionFixture, AllowedOnlyWithoutAccessibleNavigationAndWithAnimations)
{
    const struct {
        bool navigation;
        bool disabled;
        bool allowed;
    } cases[] = {{false, false, true}, {true, false, false}, {false, true, false}, {true, true, false}};
    ASSERT_TRUE(show(R"(
  property bool allowed: MessengerMotion.allowed
)"));
    for (const auto& c : cases) {
        setMotion(c.navigation, c.disabled);
        EXPECT_EQ(MessengerMotion::instance()->allowed(), c.allowed) << c.navigation << c.disabled;
        // QML follows the change: bindings on `allowed` re-evaluate.
        EXPECT_EQ(window->property("allowed").toBool(), c.allowed) << c.navigation << c.disabled;
    }
}

TEST_F(MotionFixture, EnvironmentSwitchesAreReadOnRefresh)
{
    QSignalSpy spy(MessengerMotion::instance(), &MessengerMotion::allowedChanged);
    // The variables belong to the whole process. The checks up to the last qunsetenv are EXPECT,
    // not ASSERT, so a failure still reaches the clean-up and later tests do not inherit them.
    qputenv("TAVELIN_REDUCE_MOTION", "1");
    MessengerMotion::instance()->refresh();
    EXPECT_FALSE(MessengerMotion::instance()->allowed());
    EXPECT_TRUE(MessengerMotion::instance()->animationsDisabled());
    qunsetenv("TAVELIN_REDUCE_MOTION");
    qputenv("TAVELIN_ACCESSIBLE_NAVIGATION", "1");
    MessengerMotion::instance()->refresh();
    EXPECT_FALSE(MessengerMotion::instance()->allowed());
    EXPECT_TRUE(MessengerMotion::instance()->accessibleNavigation());
    qunsetenv("TAVELIN_ACCESSIBLE_NAVIGATION");
    MessengerMotion::instance()->refresh();
    EXPECT_TRUE(MessengerMotion::instance()->allowed());
    // One signal for each of the three refreshes. The second only swaps which switch is on and
    // leaves allowed at false, so counting flips of allowed alone would give 2.
    EXPECT_EQ(spy.count(), 3);
    // Reading an unchanged platform again tells nobody.
    MessengerMotion::instance()->refresh();
    EXPECT_EQ(spy.count(), 3);
}

// The QML singleton is the very object C++ reads, in every engine of the process.
TEST_F(MotionFixture, OneInstanceForQmlAndCpp)
{
    // Loading QML that uses the singleton comes first, as qmlTypeId finds only types that are
    // already registered.
    ASSERT_TRUE(show("  property bool allowed: MessengerMotion.allowed\n"));
    QObject* fromQml = engine.singletonInstance<QObject*>(qmlTypeId("Tavelin.LiveMessenger", 1, 0, "MessengerMotion"));
    EXPECT_EQ(fromQml, MessengerMotion::instance());
    QQmlEngine other;
    other.addImportPath(QStringLiteral("qrc:/qt/qml"));
    QQmlComponent probe(&other);
    probe.setData("import QtQuick\nimport Tavelin.LiveMessenger\nQtObject { property bool allowed: MessengerMotion.allowed }\n",
                  QUrl(QStringLiteral("qrc:/test/Probe.qml")));
    std::unique_ptr<QObject> object(probe.create());
    ASSERT_NE(object, nullptr) << probe.errorString().toStdString();
    EXPECT_EQ(other.singletonInstance<QObject*>(qmlTypeId("Tavelin.LiveMessenger", 1, 0, "MessengerMotion")),
              MessengerMotion::instance());
}

// The counters are declared outside the item, on the window, because count() reads them there.
constexpr const char* kPressScale = R"(
  property int taps: 0
  property int longPresses: 0
  property int secondaryTaps: 0
  QuenPressScale {
    objectName: "press"
    x: 100; y: 100
    onTapped: taps += 1
    onLongPressed: longPresses += 1
    onSecondaryTapped: secondaryTaps += 1
    Rectangle { width: 120; height: 48; color: "steelblue" }
  }
)";

TEST_F(MotionFixture, PressShrinksAndDimsThenSpringsBack)
{
    ASSERT_TRUE(show(kPressScale));
    QQuickItem* item = find("press");
    ASSERT_NE(item, nullptr);
    // Sized by its content.
    EXPECT_EQ(item->width(), 120.0);
    EXPECT_EQ(item->height(), 48.0);

    press(item);
    EXPECT_TRUE(item->property("pressed").toBool());
    // Animated: not there at once, there after the 115 ms.
    EXPECT_GT(item->scale(), 0.975);
    // qWaitFor runs the event loop, without which the animation would not advance; 1000 ms is only
    // the upper limit.
    EXPECT_TRUE(QTest::qWaitFor([&] { return qFuzzyCompare(item->scale(), 0.975); }, 1000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return qFuzzyCompare(item->opacity(), 0.78); }, 1000));
    release(item);
    EXPECT_FALSE(item->property("pressed").toBool());
    EXPECT_TRUE(QTest::qWaitFor([&] { return qFuzzyCompare(item->scale(), 1.0); }, 1000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return qFuzzyCompare(item->opacity(), 1.0); }, 1000));
    EXPECT_EQ(count("taps"), 1);
    EXPECT_EQ(count("secondaryTaps"), 0);
    EXPECT_EQ(count("longPresses"), 0);
}

TEST_F(MotionFixture, WithoutMotionThePressShowsAtOnce)
{
    setMotion(true, false);
    ASSERT_TRUE(show(kPressScale));
    QQuickItem* item = find("press");
    ASSERT_NE(item, nullptr);
    press(item);
    // Qt keeps scale and opacity as floats.
    EXPECT_FLOAT_EQ(item->scale(), 0.975F);
    EXPECT_FLOAT_EQ(item->opacity(), 0.78F);
    release(item);
    EXPECT_FLOAT_EQ(item->scale(), 1.0F);
    EXPECT_FLOAT_EQ(item->opacity(), 1.0F);
    EXPECT_EQ(count("taps"), 1);
}

TEST_F(MotionFixture, RightButtonAndLongPressGoToTheirOwnSignals)
{
    setMotion(false, true);
    ASSERT_TRUE(show(kPressScale));
    QQuickItem* item = find("press");
    ASSERT_NE(item, nullptr);
    press(item, Qt::RightButton);
    EXPECT_TRUE(item->property("pressed").toBool());
    release(item, Qt::RightButton);
    EXPECT_EQ(count("secondaryTaps"), 1);
    EXPECT_EQ(count("taps"), 0);

    press(item);
    // The button stays down while this waits, since the long press has to be reported before the
    // release.
    EXPECT_TRUE(QTest::qWaitFor([&] { return count("longPresses") == 1; }, 3000));
    release(item);
    // A long press is not also a tap.
    EXPECT_EQ(count("taps"), 0);
    EXPECT_FALSE(item->property("pressed").toBool());

    // A press that leaves the item and ends outside is no tap either, and clears the press.
    press(item);
    QTest::mouseMove(window.get(), QPoint(20, 20));
    QTest::mouseRelease(window.get(), Qt::LeftButton, Qt::NoModifier, QPoint(20, 20));
    EXPECT_FALSE(item->property("pressed").toBool());
    // The counters are not reset between gestures, so 0 here covers the right click, the long
    // press and the drag out together.
    EXPECT_EQ(count("taps"), 0);
}

} // namespace
} // namespace tavelin
