// The sign-in, registration and profile screens as a keyboard user and a screen reader meet
// them: where the focus is, what Tab, Enter and Escape do, and what the accessibility tree
// holds (read in-process, as AT-SPI reads it from the same interfaces).
#include "fake_bridge.h"
#include "qml_fixture.h"

#include <QAccessible>

namespace tavelin {
namespace {

using testing::FakeBridge;
using Screen = AppBridge::Screen;

struct Node {
    QAccessible::Role role;
    QString name;
    QString value;
    QString description;
    QAccessible::State state;
};

class Keyboard : public testing::QmlFixture {
protected:
    ~Keyboard() override { window.reset(); } // before the bridge it binds to goes

    QQuickWindow* showApp(int width = 1000, int height = 760)
    {
        QQuickWindow* shown = show(R"(
            id: win
            required property var testBridge
            TavelinApp { objectName: "app"; anchors.fill: parent; bridge: win.testBridge }
            Component { id: editProfile; EditProfile { backend: win.testBridge } }
            function openEditor() { Quen.openPage(editProfile, {}) }
        )",
                                   width, height,
                                   {{QStringLiteral("testBridge"), QVariant::fromValue<QObject*>(&bridge)}});
        if (shown) {
            shown->requestActivate();
            EXPECT_TRUE(QTest::qWaitForWindowActive(shown));
            settle();
        }
        return shown;
    }
    QQuickItem* host() { return find("app")->property("host").value<QQuickItem*>(); }
    QQuickItem* focused() const { return window->activeFocusItem(); }
    static QQuickItem* inputOf(QQuickItem* field)
    {
        return field ? findIn(field, QStringLiteral("quenFieldInput")) : nullptr;
    }
    // The page on top: the last pushed one, else the home screen.
    QQuickItem* topPage()
    {
        if (auto* page = find("pages")->property("currentItem").value<QQuickItem*>())
            return page;
        return find("homeLoader")->property("item").value<QQuickItem*>();
    }
    QQuickItem* inTop(const char* name) { return findIn(topPage(), QString::fromLatin1(name)); }
    QString textOf(QQuickItem* item) { return item ? item->property("text").toString() : QString(); }
    void key(Qt::Key k, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QTest::keyClick(window.get(), k, modifiers);
    }
    void type(const QString& text)
    {
        for (const QChar c : text)
            QTest::keyClick(window.get(), c.toLatin1());
    }
    bool waitSettled()
    {
        return QTest::qWaitFor([&] { return !find("pages")->property("busy").toBool(); }, 3000);
    }

    // Every node a screen reader can reach from the window, shown ones only.
    std::vector<Node> tree()
    {
        std::vector<Node> nodes;
        std::function<void(QAccessibleInterface*, int)> walk = [&](QAccessibleInterface* iface, int depth) {
            if (!iface || depth > 64)
                return;
            const QAccessible::State state = iface->state();
            if (state.invisible)
                return;
            nodes.push_back({iface->role(), iface->text(QAccessible::Name), iface->text(QAccessible::Value),
                             iface->text(QAccessible::Description), state});
            for (int i = 0; i < iface->childCount(); ++i)
                walk(iface->child(i), depth + 1);
        };
        walk(QAccessible::queryAccessibleInterface(window.get()), 0);
        return nodes;
    }
    static const Node* findNode(const std::vector<Node>& nodes, QAccessible::Role role, const QString& name)
    {
        for (const Node& n : nodes)
            if (n.role == role && n.name == name)
                return &n;
        return nullptr;
    }
    static std::string dump(const std::vector<Node>& nodes)
    {
        std::string out;
        for (const Node& n : nodes)
            out += QStringLiteral("  %1 \"%2\"\n").arg(int(n.role), 0, 16).arg(n.name).toStdString();
        return out;
    }

    FakeBridge bridge;
};

TEST_F(Keyboard, SignInFromTheKeyboardAlone)
{
    bridge.show(Screen::SignIn);
    ASSERT_TRUE(showApp());
    QQuickItem* email = inputOf(find("emailField"));
    ASSERT_EQ(focused(), email) << "the e-mail field has the keyboard from the start";

    type(QStringLiteral("ivan"));
    key(Qt::Key_Tab);
    EXPECT_EQ(textOf(email), QStringLiteral("ivan")) << "Tab typed into the field";
    EXPECT_EQ(focused(), find("mainButton")) << "Tab moves on to the button";
    key(Qt::Key_Tab);
    EXPECT_EQ(focused(), find("qrButton"));
    key(Qt::Key_Tab);
    EXPECT_EQ(focused(), find("modeLink"));
    key(Qt::Key_Backtab);
    key(Qt::Key_Backtab);
    key(Qt::Key_Backtab);
    ASSERT_EQ(focused(), email) << "Shift+Tab goes back";
    key(Qt::Key_End);
    type(QStringLiteral("@mail.ru"));
    key(Qt::Key_Return);

    QQuickItem* code = inputOf(find("codeField"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return find("codeField")->isVisible() && focused() == code; }, 3000))
        << "after the request the keyboard is in the code field";
    type(QStringLiteral("304997"));
    EXPECT_EQ(textOf(code), QStringLiteral("304997"));
    EXPECT_EQ(textOf(email), QStringLiteral("ivan@mail.ru")) << "the code went into the hidden address";
    EXPECT_EQ(textOf(find("authSubtitle")), QStringLiteral("Код отправлен на ivan@mail.ru"));
    key(Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return bridge.backend.count(QStringLiteral("verify")) == 1; }, 3000));
    EXPECT_EQ(bridge.backend.calls.back().args, QStringList({QStringLiteral("ivan@mail.ru"), QStringLiteral("304997")}));
}

TEST_F(Keyboard, TheCodeFieldKeepsTheCaretWhereTheUserTypes)
{
    bridge.show(Screen::SignIn);
    ASSERT_TRUE(showApp());
    type(QStringLiteral("ann@example.org"));
    key(Qt::Key_Return);
    QQuickItem* code = inputOf(find("codeField"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return focused() == code; }, 3000));

    type(QStringLiteral("12x3"));
    EXPECT_EQ(textOf(code), QStringLiteral("123")) << "a refused character sent the caret to the start";
    EXPECT_EQ(code->property("cursorPosition").toInt(), 3);
    key(Qt::Key_Left);
    type(QStringLiteral("a"));
    EXPECT_EQ(textOf(code), QStringLiteral("123"));
    EXPECT_EQ(code->property("cursorPosition").toInt(), 2);
    key(Qt::Key_End);

    key(Qt::Key_Return);
    EXPECT_EQ(textOf(find("authError")), QStringLiteral("Введите 6 цифр из письма."));
    type(QStringLiteral("456"));
    EXPECT_EQ(textOf(code), QStringLiteral("123456"));
    EXPECT_FALSE(find("authError")->isVisible()) << "the sixth digit answers the complaint";

    bridge.backend.failWith = QStringLiteral("Неверный код.");
    key(Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return textOf(find("authError")) == QStringLiteral("Неверный код."); }, 3000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return focused() == code; }, 3000)) << "the keyboard is back in the field";
    EXPECT_EQ(code->property("cursorPosition").toInt(), 6) << "the caret after the typed code";
    key(Qt::Key_Backspace);
    EXPECT_EQ(textOf(code), QStringLiteral("12345"));
}

TEST_F(Keyboard, EscapeClosesTheTopmostAndTheKeyboardGoesBack)
{
    bridge.show(Screen::SignIn);
    ASSERT_TRUE(showApp());
    QQuickItem* rootEmail = inputOf(find("emailField"));
    find("modeLink")->forceActiveFocus();
    key(Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return host()->property("pageDepth").toInt() == 1; }, 3000));
    ASSERT_TRUE(waitSettled());
    EXPECT_EQ(textOf(inTop("authTitle")), QStringLiteral("Регистрация"));
    EXPECT_EQ(focused(), inputOf(inTop("emailField"))) << "the opened page's field has the keyboard";
    key(Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return host()->property("pageDepth").toInt() == 0; }, 3000));
    EXPECT_EQ(focused(), rootEmail);

    bridge.show(Screen::Home, QStringLiteral("Анна"));
    settle();
    // The sign-out sits in the settings section's header.
    ASSERT_NE(find("liveMessenger"), nullptr);
    find("liveMessenger")->property("shell").value<QObject*>()->setProperty("section", 3);
    settle();
    ASSERT_NE(find("signOutButton"), nullptr);
    find("signOutButton")->forceActiveFocus();
    key(Qt::Key_Space);
    ASSERT_EQ(host()->property("dialogCount").toInt(), 1);
    EXPECT_EQ(focused(), find("dialogAction0")) << "the dialog holds the keyboard, on \"Отмена\"";
    key(Qt::Key_Tab);
    EXPECT_EQ(focused(), find("dialogAction1"));
    key(Qt::Key_Tab);
    EXPECT_EQ(focused(), find("dialogAction0")) << "Tab stays in the dialog";
    key(Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return host()->property("dialogCount").toInt() == 0; }, 3000))
        << "Escape closes the sign-out dialog";
    EXPECT_EQ(bridge.logouts, 0);
    EXPECT_EQ(focused(), find("signOutButton"));

    key(Qt::Key_Return);
    ASSERT_EQ(host()->property("dialogCount").toInt(), 1);
    key(Qt::Key_Tab);
    key(Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return bridge.logouts == 1; }, 3000)) << "Enter on \"Выйти\" signs out";
}

TEST_F(Keyboard, RegistrationAndProfileEditingStartInTheirFirstFieldAndEnterSaves)
{
    bridge.backend.profileValue = Json{{"email", "ann@example.org"}};
    for (const int width : {1000, 500}) {
        bridge.show(Screen::Registration);
        ASSERT_TRUE(showApp(width));
        const char* first = width >= 700 ? "fullNameField" : "firstNameField";
        ASSERT_EQ(focused(), inputOf(find(first))) << width;
        type(QStringLiteral("Ann"));
        key(Qt::Key_Tab);
        if (width < 700) {
            EXPECT_EQ(focused(), inputOf(find("lastNameField")));
            key(Qt::Key_Tab);
        }
        EXPECT_EQ(focused(), inputOf(find("usernameField"))) << width;
        type(QStringLiteral("ann_lee"));
        const auto saves = bridge.backend.count(QStringLiteral("saveProfile"));
        key(Qt::Key_Return);
        ASSERT_TRUE(QTest::qWaitFor([&] { return bridge.backend.count(QStringLiteral("saveProfile")) == saves + 1; }, 3000))
            << width;
        window.reset();
        settle();
    }

    bridge.backend.profileValue = Json{{"displayName", "Анна"}, {"username", "anna"}, {"bio", ""}};
    bridge.show(Screen::Home, QStringLiteral("Анна"));
    ASSERT_TRUE(showApp(1000));
    call(window.get(), "openEditor");
    ASSERT_TRUE(QTest::qWaitFor([&] { return host()->property("panelCount").toInt() == 1; }, 3000));
    QQuickItem* name = inputOf(find("nameField"));
    ASSERT_EQ(focused(), name) << "the editor's first field has the keyboard";
    EXPECT_EQ(name->property("cursorPosition").toInt(), textOf(name).size());
    key(Qt::Key_Backtab);
    EXPECT_EQ(focused(), find("editAvatarButton"));
    key(Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return host()->property("panelCount").toInt() == 0; }, 3000))
        << "Escape closes the panel";
}

TEST_F(Keyboard, EveryControlOfTheSignInPageIsInTheAccessibilityTree)
{
    bridge.show(Screen::SignIn);
    ASSERT_TRUE(showApp());
    std::vector<Node> nodes = tree();
    const Node* email = findNode(nodes, QAccessible::EditableText, QStringLiteral("Email"));
    ASSERT_NE(email, nullptr) << dump(nodes);
    EXPECT_TRUE(email->state.focused);
    EXPECT_TRUE(email->state.editable);
    for (const char* name : {"Получить код", "Быстрый вход по QR-коду", "Нет аккаунта? Зарегистрироваться"}) {
        const Node* button = findNode(nodes, QAccessible::Button, QString::fromUtf8(name));
        ASSERT_NE(button, nullptr) << name << "\n" << dump(nodes);
        EXPECT_TRUE(button->state.focusable) << name;
    }
    EXPECT_NE(findNode(nodes, QAccessible::Heading, QStringLiteral("Вход в Tavelin")), nullptr) << dump(nodes);

    // A field's text and its error travel with it.
    type(QStringLiteral("ann@"));
    key(Qt::Key_Return);
    nodes = tree();
    email = findNode(nodes, QAccessible::EditableText, QStringLiteral("Email"));
    ASSERT_NE(email, nullptr);
    EXPECT_EQ(email->value, QStringLiteral("ann@"));
    EXPECT_EQ(email->description, QStringLiteral("Введите корректный email."));
    EXPECT_NE(findNode(nodes, QAccessible::AlertMessage, QStringLiteral("Введите корректный email.")), nullptr);

    // The code step: its field, its buttons; the e-mail step's are gone.
    key(Qt::Key_End);
    type(QStringLiteral("example.org"));
    key(Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return find("codeField")->isVisible(); }, 3000));
    nodes = tree();
    const Node* code = findNode(nodes, QAccessible::EditableText, QStringLiteral("Код из письма"));
    ASSERT_NE(code, nullptr) << dump(nodes);
    EXPECT_TRUE(code->state.focused);
    EXPECT_EQ(findNode(nodes, QAccessible::EditableText, QStringLiteral("Email")), nullptr);
    EXPECT_NE(findNode(nodes, QAccessible::Button, QStringLiteral("Подтвердить")), nullptr);
    EXPECT_NE(findNode(nodes, QAccessible::Button, QStringLiteral("Изменить email")), nullptr);
    EXPECT_NE(findNode(nodes, QAccessible::Button, QStringLiteral("Отправить повторно через 60 с")), nullptr);
    EXPECT_EQ(findNode(nodes, QAccessible::Button, QStringLiteral("Быстрый вход по QR-коду")), nullptr);
}

TEST_F(Keyboard, RegistrationProfileAndDialogsAreInTheAccessibilityTree)
{
    bridge.backend.profileValue = Json{{"email", "ann@example.org"}, {"displayName", "Анна"}, {"username", "anna"}};
    bridge.show(Screen::Registration);
    ASSERT_TRUE(showApp(500));
    std::vector<Node> nodes = tree();
    for (const char* name : {"Имя", "Фамилия", "Имя пользователя", "О себе"})
        EXPECT_NE(findNode(nodes, QAccessible::EditableText, QString::fromUtf8(name)), nullptr) << name << dump(nodes);
    EXPECT_NE(findNode(nodes, QAccessible::Button, QStringLiteral("Фото профиля")), nullptr) << dump(nodes);
    EXPECT_NE(findNode(nodes, QAccessible::Button, QStringLiteral("Создать аккаунт")), nullptr);
    EXPECT_NE(findNode(nodes, QAccessible::StaticText, QStringLiteral("Email: ann@example.org")), nullptr);
    key(Qt::Key_Return); // saving an empty form shows the rules' messages with their fields
    nodes = tree();
    const Node* first = findNode(nodes, QAccessible::EditableText, QStringLiteral("Имя"));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->description, QStringLiteral("Укажите имя"));
    window.reset();
    settle();

    bridge.show(Screen::Home, QStringLiteral("Анна"));
    ASSERT_TRUE(showApp(1000));
    call(window.get(), "openEditor");
    ASSERT_TRUE(QTest::qWaitFor([&] { return host()->property("panelCount").toInt() == 1; }, 3000));
    nodes = tree();
    const Node* name = findNode(nodes, QAccessible::EditableText, QStringLiteral("Имя"));
    ASSERT_NE(name, nullptr) << dump(nodes);
    EXPECT_EQ(name->value, QStringLiteral("Анна"));
    EXPECT_NE(findNode(nodes, QAccessible::Button, QStringLiteral("Сохранить")), nullptr);
    EXPECT_NE(findNode(nodes, QAccessible::Button, QStringLiteral("Закрыть")), nullptr);
    key(Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return host()->property("panelCount").toInt() == 0; }, 3000));

    // The sign-out sits in the settings section's header.
    ASSERT_NE(find("liveMessenger"), nullptr);
    find("liveMessenger")->property("shell").value<QObject*>()->setProperty("section", 3);
    settle();
    ASSERT_NE(find("signOutButton"), nullptr);
    find("signOutButton")->forceActiveFocus();
    key(Qt::Key_Return);
    nodes = tree();
    const Node* dialog = findNode(nodes, QAccessible::Dialog, QStringLiteral("Выйти из аккаунта?"));
    ASSERT_NE(dialog, nullptr) << dump(nodes);
    EXPECT_EQ(dialog->description, QStringLiteral("Черновики и сохранённые чаты на этом устройстве будут удалены."));
    EXPECT_NE(findNode(nodes, QAccessible::Button, QStringLiteral("Отмена")), nullptr);
    EXPECT_NE(findNode(nodes, QAccessible::Button, QStringLiteral("Выйти")), nullptr);
}

} // namespace
} // namespace tavelin
