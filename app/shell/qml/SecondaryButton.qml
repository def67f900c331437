import QtQuick
import Tandrel

// Plain text button in the dim colour, no background and no inset.
Item {
    id: button
    property string text
    signal clicked()

    implicitWidth: label.implicitWidth
    implicitHeight: label.implicitHeight
    Accessible.role: Accessible.Button
    Accessible.name: text
    Accessible.onPressAction: if (enabled) clicked()

    Text {
        id: label
        anchors.centerIn: parent
        text: button.text
        color: Theme.dim
        font.pixelSize: Theme.bodySize
        opacity: (button.enabled ? 1.0 : 0.5) * Theme.secondaryOpacity(mouse.pressed)
    }
    MouseArea {
        id: mouse
        anchors.fill: parent
        onClicked: button.clicked()
    }
}
