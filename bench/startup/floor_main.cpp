// The floor of the start-up figures: a bare Qt Quick window with one rectangle, the same size
// as the application's window, timed to its first frame exactly as the application is.
#include "first_frame_probe.h"

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QUrl>


namespace {

QByteArray bareWindow()
{
    return QByteArrayLiteral("import QtQuick\n"
                             "Window {\n"
                             "    width: 1100; height: 720; visible: true\n"
                             "    Rectangle { objectName: \"floorRectangle\"; anchors.fill: parent; color: \"#09090B\" }\n"
                             "}\n");
}

} // namespace

int main(int argc, char* argv[])
{
    tavelin::bench::printMark("main");
    QGuiApplication app(argc, argv);
    tavelin::bench::printMark("application");
    QQmlApplicationEngine engine;
    engine.loadData(bareWindow());
    if (engine.rootObjects().isEmpty())
        return 1;
    auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().constFirst());
    if (!window)
        return 1;
    tavelin::bench::printMark("loaded");
    tavelin::bench::probeFirstFrame(window,
                                    [](QQuickWindow* w) { return tavelin::bench::showsItem(w, "floorRectangle"); });
    return QGuiApplication::exec();
}
