import QtQuick
import Tandrel

// Outlined button: the label in the dim colour inside a rounded outline, tinted while the
// pointer is over it. Space, Return and Enter press it while it has focus.
Item {
    id: button
    property string text
    signal clicked()

    activeFocusOnTab: true
    implicitWidth: label.implicitWidth + 2 * Theme.md
    implicitHeight: label.implicitHeight + 2 * Theme.xs + 2
    Accessible.role: Accessible.Button
    Accessible.name: text
    Accessible.focusable: true
    Accessible.onPressAction: if (enabled) clicked()
    Keys.onSpacePressed: (event) => { if (!event.isAutoRepeat) button.clicked() }
    Keys.onReturnPressed: button.clicked()
    Keys.onEnterPressed: button.clicked()

    FocusRing {}
    Rectangle {
        objectName: "secondaryFrame"
        anchors.fill: parent
        radius: Theme.cornerRadius
        color: mouse.containsMouse && button.enabled ? Theme.rule : "transparent"
        border.color: Theme.outline
        border.width: 1
        opacity: button.enabled ? 1.0 : 0.5
        Accessible.ignored: true
    }
    Text {
        id: label
        anchors.centerIn: parent
        text: button.text
        color: mouse.containsMouse && button.enabled ? Theme.ink : Theme.dim
        font.pixelSize: Theme.bodySize
        opacity: (button.enabled ? 1.0 : 0.5) * Theme.secondaryOpacity(mouse.pressed)
        Accessible.ignored: true
    }
    MouseArea {
        id: mouse
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: button.enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
        onClicked: button.clicked()
    }
}
