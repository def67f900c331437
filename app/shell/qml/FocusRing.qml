import QtQuick
import Tandrel

// The keyboard focus outline of its parent, in the accent colour, just outside its edges.
Rectangle {
    anchors.fill: parent
    anchors.margins: -3
    radius: Theme.cornerRadius + 3
    color: "transparent"
    border.color: Theme.focus
    border.width: 2
    visible: parent.activeFocus
    Accessible.ignored: true
}
