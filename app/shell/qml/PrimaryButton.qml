import QtQuick
import Tandrel

// Filled accent button. `dimmed` only changes the look; `pressable` decides whether it reacts
// (the item itself stays enabled so that its tooltip still shows on hover).
Item {
    id: button
    property string text
    property bool dimmed: false
    property bool pressable: true
    property string tooltip: ""
    signal clicked()

    implicitWidth: label.implicitWidth + 2 * Theme.lg
    implicitHeight: label.implicitHeight + 2 * Theme.sm
    Accessible.role: Accessible.Button
    Accessible.name: text
    Accessible.description: tooltip
    Accessible.onPressAction: if (pressable) clicked()

    Rectangle {
        id: fill
        objectName: "primaryFill"
        anchors.fill: parent
        radius: Theme.cornerRadius
        color: Theme.accent
        opacity: Theme.primaryOpacity(button.dimmed, mouse.pressed)
    }
    Text {
        id: label
        anchors.centerIn: parent
        text: button.text
        color: "white"
        font.pixelSize: Theme.headingSize
        font.weight: Font.DemiBold
    }
    MouseArea {
        id: mouse
        anchors.fill: parent
        hoverEnabled: true
        onClicked: if (button.pressable) button.clicked()
    }
    Rectangle {
        id: tip
        visible: button.tooltip !== "" && hoverTimer.shown
        color: Theme.ink
        radius: 4
        width: tipText.implicitWidth + 2 * Theme.sm
        height: tipText.implicitHeight + 2 * Theme.xs
        anchors.bottom: parent.top
        anchors.bottomMargin: Theme.xs
        anchors.right: parent.right
        z: 10
        Text {
            id: tipText
            anchors.centerIn: parent
            text: button.tooltip
            color: Theme.surface
            font.pixelSize: Theme.captionSize
        }
    }
    Timer {
        id: hoverTimer
        property bool shown: false
        interval: 600
        running: mouse.containsMouse && !shown
        onTriggered: shown = true
    }
    Connections {
        target: mouse
        function onContainsMouseChanged() { if (!mouse.containsMouse) hoverTimer.shown = false }
    }
}
