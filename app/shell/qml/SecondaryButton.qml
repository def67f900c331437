import QtQuick
import Tandrel

// Plain text button in the dim colour, no background and no inset. Space, Return and Enter
// press it while it has focus.
Item {
    id: button
    property string text
    signal clicked()

    activeFocusOnTab: true
    implicitWidth: label.implicitWidth + 2 * Theme.xs
    implicitHeight: label.implicitHeight + Theme.xs
    Accessible.role: Accessible.Button
    Accessible.name: text
    Accessible.focusable: true
    Accessible.onPressAction: if (enabled) clicked()
    Keys.onSpacePressed: (event) => { if (!event.isAutoRepeat) button.clicked() }
    Keys.onReturnPressed: button.clicked()
    Keys.onEnterPressed: button.clicked()

    FocusRing {}
    Text {
        id: label
        anchors.centerIn: parent
        text: button.text
        color: Theme.dim
        font.pixelSize: Theme.bodySize
        opacity: (button.enabled ? 1.0 : 0.5) * Theme.secondaryOpacity(mouse.pressed)
        Accessible.ignored: true
    }
    MouseArea {
        id: mouse
        anchors.fill: parent
        onClicked: button.clicked()
    }
}
