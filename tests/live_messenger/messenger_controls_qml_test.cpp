#include "ui/qml_fixture.h"

#include <QAccessible>
#include <QSignalSpy>
#include <QtQml/qqmlextensionplugin.h>

// The shared QML test main imports the design system; this module comes in here.
Q_IMPORT_QML_PLUGIN(Tavelin_LiveMessengerPlugin)

namespace tavelin {
namespace {

class MessengerControlsTest : public testing::QmlFixture {
protected:
    MessengerControlsTest() { extraImports = "import Tavelin.LiveMessenger\n"; }

    static QAccessibleInterface* accessible(QQuickItem* item)
    {
        return item ? QAccessible::queryAccessibleInterface(item) : nullptr;
    }

    void key(Qt::Key k) { QTest::keyClick(window.get(), k); }

    QQuickItem* focused() const { return window ? window->activeFocusItem() : nullptr; }

    // A call chooser in the shape the conversation uses, plus a destructive third row, a
    // disabled one that keyboard navigation must skip, and a button that held the focus
    // before the menu opened.
    QQuickWindow* showMenu()
    {
        return show(R"(
  property var chosenValues: []
  property int dismissals: 0
  Rectangle {
    objectName: "opener"
    width: 40; height: 40
    focus: true
    activeFocusOnTab: true
  }
  FloatingMenu {
    id: menu
    objectName: "menu"
    title: "Звонок"
    barrierName: "Закрыть меню звонка"
    x: 400; y: 52
    onChosen: (value) => chosenValues = chosenValues.concat([value])
    onDismissed: dismissals += 1
    FloatingMenuSurface {
      objectName: "surface"
      width: 246
      FloatingActionRow { objectName: "audio"; iconName: "close"; text: "Аудиозвонок"; onTriggered: menu.choose("audio") }
      FloatingMenuDivider { objectName: "divider" }
      FloatingActionRow { objectName: "video"; iconName: "close"; text: "Видеозвонок"; onTriggered: menu.choose("video") }
      FloatingMenuDivider {}
      FloatingActionRow { objectName: "off"; text: "Недоступно"; enabled: false; onTriggered: menu.choose("off") }
      FloatingActionRow { objectName: "delete"; iconName: "close"; text: "Удалить"; destructive: true; onTriggered: menu.choose("delete") }
    }
  }
)");
    }

    QObject* menu() const { return window ? window->findChild<QObject*>(QStringLiteral("menu")) : nullptr; }
    // Fully open (after the entry transition) and still shown (until the exit transition ends).
    bool menuOpen() const { return menu() && menu()->property("opened").toBool(); }
    bool menuShown() const { return menu() && menu()->property("visible").toBool(); }
    bool waitClosed() { return QTest::qWaitFor([this] { return !menuShown(); }); }
    // The popup's items live in the window's overlay, not under the menu object.
    QQuickItem* row(const char* name) const { return find(name); }
    QStringList chosen() const { return window->property("chosenValues").toStringList(); }

    void open(const char* how = "open")
    {
        ASSERT_NE(menu(), nullptr);
        QMetaObject::invokeMethod(menu(), how);
        ASSERT_TRUE(QTest::qWaitFor([this] { return menuOpen(); }));
    }
};

TEST_F(MessengerControlsTest, BotBadgeIsAnnouncedAsOfficialBot)
{
    ASSERT_TRUE(show(R"(
  BotBadge { objectName: "badge"; badgeColor: "#2aabee" }
)"));
    QQuickItem* badge = find("badge");
    ASSERT_NE(badge, nullptr);
    QAccessibleInterface* iface = accessible(badge);
    ASSERT_NE(iface, nullptr);
    EXPECT_EQ(iface->text(QAccessible::Name), "Официальный бот");
    EXPECT_EQ(iface->role(), QAccessible::StaticText);
    // The letters inside are not read out a second time.
    for (int i = 0; i < iface->childCount(); ++i)
        EXPECT_NE(iface->child(i)->text(QAccessible::Name), "БОТ");

    // The pill's fill and border are the badge colour at 14 % and 34 %.
    const QColor fill = badge->property("color").value<QColor>();
    EXPECT_EQ(fill.rgb(), QColor("#2aabee").rgb());
    EXPECT_NEAR(fill.alphaF(), 0.14, 0.01);
    EXPECT_EQ(badge->property("radius").toReal(), 7.0);
    EXPECT_GT(badge->width(), badge->height());
}

TEST_F(MessengerControlsTest, ActionRowsAreMenuItemsNamedByTheirLabel)
{
    ASSERT_TRUE(showMenu());
    open();
    for (const char* name : {"audio", "video", "delete"}) {
        QQuickItem* item = row(name);
        ASSERT_NE(item, nullptr) << name;
        QAccessibleInterface* iface = accessible(item);
        ASSERT_NE(iface, nullptr) << name;
        EXPECT_EQ(iface->role(), QAccessible::MenuItem) << name;
        EXPECT_EQ(iface->text(QAccessible::Name), item->property("text").toString()) << name;
        EXPECT_EQ(item->height(), 52.0) << name;
        // The whole width of the surface is the row.
        EXPECT_EQ(item->width(), 246.0) << name;
    }
    EXPECT_EQ(accessible(row("audio"))->text(QAccessible::Name), "Аудиозвонок");

    // The menu itself is announced as a popup menu with its title, the barrier by its label.
    QQuickItem* stack = row("audio")->parentItem();
    while (stack && !(accessible(stack) && accessible(stack)->role() == QAccessible::PopupMenu))
        stack = stack->parentItem();
    ASSERT_NE(stack, nullptr) << "no popup menu above the rows";
    EXPECT_EQ(accessible(stack)->text(QAccessible::Name), "Звонок");

    QQuickItem* divider = row("divider");
    ASSERT_NE(divider, nullptr);
    EXPECT_NEAR(divider->height(), 0.6, 1e-6);
    ASSERT_EQ(divider->childItems().size(), 1);
    EXPECT_EQ(divider->childItems().first()->x(), 50.0);
}

TEST_F(MessengerControlsTest, ArrowsMoveThroughTheEnabledRowsAndWrap)
{
    ASSERT_TRUE(showMenu());
    open();
    // Opened by the pointer: the menu has the focus, no row is highlighted yet.
    ASSERT_NE(focused(), nullptr);
    EXPECT_NE(focused(), row("audio"));

    key(Qt::Key_Down);
    EXPECT_EQ(focused(), row("audio"));
    EXPECT_TRUE(row("audio")->property("visualFocus").toBool());
    key(Qt::Key_Down);
    EXPECT_EQ(focused(), row("video"));
    key(Qt::Key_Down); // the disabled row is skipped
    EXPECT_EQ(focused(), row("delete"));
    key(Qt::Key_Down); // wraps
    EXPECT_EQ(focused(), row("audio"));
    key(Qt::Key_Up); // and back
    EXPECT_EQ(focused(), row("delete"));
    key(Qt::Key_Home);
    EXPECT_EQ(focused(), row("audio"));
    key(Qt::Key_End);
    EXPECT_EQ(focused(), row("delete"));
    EXPECT_TRUE(chosen().isEmpty());
    EXPECT_TRUE(menuOpen());
}

TEST_F(MessengerControlsTest, UpFromAFreshMenuStartsAtTheLastRow)
{
    ASSERT_TRUE(showMenu());
    open();
    key(Qt::Key_Up);
    EXPECT_EQ(focused(), row("delete"));
}

TEST_F(MessengerControlsTest, EnterReturnAndSpaceTriggerTheFocusedRow)
{
    const struct {
        Qt::Key key;
        int downs;
        const char* expected;
    } cases[] = {
        {Qt::Key_Return, 1, "audio"},
        {Qt::Key_Enter, 2, "video"},
        {Qt::Key_Space, 3, "delete"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(showMenu());
        open();
        for (int i = 0; i < c.downs; ++i)
            key(Qt::Key_Down);
        key(c.key);
        EXPECT_TRUE(waitClosed()) << c.expected;
        EXPECT_EQ(chosen(), QStringList{QString::fromLatin1(c.expected)}) << c.key;
        EXPECT_EQ(window->property("dismissals").toInt(), 0);
        window.reset();
        settle();
    }
}

TEST_F(MessengerControlsTest, EnterWithNoRowFocusedChoosesNothing)
{
    ASSERT_TRUE(showMenu());
    open();
    key(Qt::Key_Return);
    EXPECT_TRUE(menuOpen());
    EXPECT_TRUE(chosen().isEmpty());
}

TEST_F(MessengerControlsTest, EscapeClosesWithoutAChoiceAndReturnsTheFocus)
{
    ASSERT_TRUE(showMenu());
    QQuickItem* opener = find("opener");
    ASSERT_NE(opener, nullptr);
    opener->forceActiveFocus();
    ASSERT_EQ(focused(), opener);

    open("openFromKeyboard");
    // Opened from the keyboard: the first row carries the focus ring at once.
    EXPECT_EQ(focused(), row("audio"));
    EXPECT_TRUE(row("audio")->property("visualFocus").toBool());
    key(Qt::Key_Down);
    key(Qt::Key_Escape);
    EXPECT_TRUE(waitClosed());
    EXPECT_TRUE(chosen().isEmpty());
    EXPECT_EQ(window->property("dismissals").toInt(), 1);
    EXPECT_EQ(focused(), opener);
}

TEST_F(MessengerControlsTest, PointerTapOnARowChoosesItAndOnTheBarrierDismisses)
{
    ASSERT_TRUE(showMenu());
    open();
    clickItem(row("video"));
    EXPECT_TRUE(waitClosed());
    EXPECT_EQ(chosen(), QStringList{QStringLiteral("video")});

    open();
    clickItem(row("off")); // disabled: nothing happens, the menu stays
    EXPECT_TRUE(menuOpen());
    clickAt(QPointF(20, 500)); // the barrier
    EXPECT_TRUE(waitClosed());
    EXPECT_EQ(chosen(), QStringList{QStringLiteral("video")});
    EXPECT_EQ(window->property("dismissals").toInt(), 1);
}

TEST_F(MessengerControlsTest, ControlsFollowTheTheme)
{
    ASSERT_TRUE(show(R"(
  FloatingMenuSurface {
    objectName: "surface"
    width: 268
    FloatingActionRow { objectName: "plain"; text: "Ответить" }
    FloatingActionRow { objectName: "danger"; text: "Удалить"; destructive: true }
  }
)"));
    QQuickItem* surface = find("surface");
    QQuickItem* plain = find("plain");
    QQuickItem* danger = find("danger");
    ASSERT_TRUE(surface && plain && danger);
    EXPECT_EQ(surface->width(), 268.0);
    EXPECT_EQ(surface->height(), 104.0);

    QObject* theme = engine.singletonInstance<QObject*>(qmlTypeId("Tavelin.Ui", 1, 0, "Theme"));
    ASSERT_NE(theme, nullptr);
    const bool wasDark = theme->property("dark").toBool();
    theme->setProperty("dark", true);
    EXPECT_EQ(surface->property("fill").value<QColor>().rgb(), QColor("#202126").rgb());
    EXPECT_EQ(plain->property("tint").value<QColor>(), QColor("#f3f3f7"));
    EXPECT_EQ(danger->property("tint").value<QColor>(), QColor("#ff5b65"));
    theme->setProperty("dark", false);
    // On the light theme the card turns light and its text dark, so the text stays readable.
    EXPECT_GT(surface->property("fill").value<QColor>().lightnessF(), 0.9);
    EXPECT_LT(plain->property("tint").value<QColor>().lightnessF(), 0.2);
    EXPECT_EQ(danger->property("tint").value<QColor>().hue(), QColor("#e5343f").hue());
    theme->setProperty("dark", wasDark);
}

} // namespace
} // namespace tavelin
