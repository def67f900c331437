import QtQuick
import Tandrel

// The keyboard focus outline of its parent, in the accent colour, `outset` outside its edges
// (a negative outset draws it inside, where a clipping parent would cut it).
Rectangle {
    property real outset: 3
    anchors.fill: parent
    anchors.margins: -outset
    radius: Theme.cornerRadius + Math.max(outset, 0)
    color: "transparent"
    border.color: Theme.focus
    border.width: 2
    visible: parent.activeFocus
    Accessible.ignored: true
}
