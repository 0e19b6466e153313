#pragma once

#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>

namespace tavelin::testing {

// Loads a piece of QML that imports Tavelin.Ui into a window of the given size.
class QmlFixture : public ::testing::Test {
protected:
    // Qt 6.4 does not look for modules in the resource tree by default.
    QmlFixture() { engine.addImportPath(QStringLiteral("qrc:/qt/qml")); }

    QQuickWindow* show(const QByteArray& body, int width = 800, int height = 600,
                       const QVariantMap& initialProperties = {})
    {
        const QByteArray source = "import QtQuick\nimport Tavelin.Ui\n" + extraImports + "Window {\n  width: " + QByteArray::number(width)
            + "; height: " + QByteArray::number(height) + "; visible: true\n" + body + "\n}\n";
        component = std::make_unique<QQmlComponent>(&engine);
        component->setData(source, QUrl(QStringLiteral("qrc:/test/Window.qml")));
        if (!component->isReady()) {
            ADD_FAILURE() << component->errorString().toStdString();
            return nullptr;
        }
        QObject* object = component->createWithInitialProperties(initialProperties);
        if (!object) {
            ADD_FAILURE() << component->errorString().toStdString();
            return nullptr;
        }
        window.reset(qobject_cast<QQuickWindow*>(object));
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        return window.get();
    }

    // Lets screens that were replaced really go away.
    static void settle()
    {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Looks through the visual item tree too: items made by a Repeater have no QObject parent.
    QQuickItem* find(const char* objectName) const
    {
        if (!window)
            return nullptr;
        const QString name = QString::fromLatin1(objectName);
        if (auto* item = window->findChild<QQuickItem*>(name))
            return item;
        return findIn(window->contentItem(), name);
    }
    static QQuickItem* findIn(QQuickItem* item, const QString& name)
    {
        if (!item)
            return nullptr;
        if (item->objectName() == name)
            return item;
        for (QQuickItem* child : item->childItems())
            if (auto* found = findIn(child, name))
                return found;
        return nullptr;
    }

    QVariant call(QObject* target, const char* method, const QVariantList& args = {})
    {
        QVariant result;
        QGenericArgument a[4];
        for (int i = 0; i < args.size() && i < 4; ++i)
            a[i] = Q_ARG(QVariant, args[i]);
        const bool ok = QMetaObject::invokeMethod(target, method, Q_RETURN_ARG(QVariant, result), a[0], a[1], a[2], a[3]);
        EXPECT_TRUE(ok) << method;
        return result;
    }

    void clickAt(QPointF windowPoint)
    {
        QTest::mouseClick(window.get(), Qt::LeftButton, Qt::NoModifier, windowPoint.toPoint());
    }
    void clickItem(QQuickItem* item)
    {
        ASSERT_NE(item, nullptr);
        clickAt(item->mapToScene(QPointF(item->width() / 2, item->height() / 2)));
    }

    QQmlEngine engine;
    // More import lines for the test's QML, each ending in a newline.
    QByteArray extraImports;
    std::unique_ptr<QQmlComponent> component;
    std::unique_ptr<QQuickWindow> window;
};

} // namespace tavelin::testing
