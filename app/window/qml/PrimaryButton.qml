import QtQuick
import Tandrel

// Filled accent button. `dimmed` only changes the look; `pressable` decides whether it reacts,
// takes focus and is reported enabled. Space, Return and Enter press it while it has focus.
Item {
    id: button
    property string text
    property bool dimmed: false
    property bool pressable: true
    signal clicked()

    enabled: pressable
    activeFocusOnTab: true
    implicitWidth: label.implicitWidth + 2 * Theme.lg
    implicitHeight: label.implicitHeight + 2 * Theme.sm
    Accessible.role: Accessible.Button
    Accessible.name: text
    Accessible.focusable: true
    Accessible.onPressAction: if (enabled) clicked()
    Keys.onSpacePressed: (event) => { if (!event.isAutoRepeat) button.clicked() }
    Keys.onReturnPressed: button.clicked()
    Keys.onEnterPressed: button.clicked()

    FocusRing {}
    Rectangle {
        id: fill
        objectName: "primaryFill"
        anchors.fill: parent
        radius: Theme.cornerRadius
        color: mouse.containsMouse && !button.dimmed ? Qt.darker(Theme.accent, 1.12) : Theme.accent
        opacity: Theme.primaryOpacity(button.dimmed, mouse.pressed)
    }
    Text {
        id: label
        anchors.centerIn: parent
        text: button.text
        color: Theme.onAccent
        font.pixelSize: Theme.headingSize
        font.weight: Font.DemiBold
        Accessible.ignored: true
    }
    MouseArea {
        id: mouse
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: button.pressable ? Qt.PointingHandCursor : Qt.ArrowCursor
        onClicked: button.clicked()
    }
}
