// A Qt Quick window of the app's size with one line of text: what any Qt Quick app pays to
// show its first frame, measured beside the app by startup.py.
#include <QGuiApplication>
#include <QQmlApplicationEngine>

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    QQmlApplicationEngine engine;
    engine.loadData(R"(import QtQuick
Window {
    title: "Minimal"
    width: 680
    height: 620
    visible: true
    color: "#F4F3EF"
    Text { x: 32; y: 32; text: "Quotrix Tandrel"; font.pixelSize: 22 }
})");
    return engine.rootObjects().isEmpty() ? 1 : QGuiApplication::exec();
}
