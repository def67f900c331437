import QtQuick
import Tandrel

// A tooltip over its parent's area, shown after a short hover when `text` is not empty. It
// takes no clicks, so what lies under it keeps working.
MouseArea {
    id: area
    property string text
    // Which edge of the area the tip lines up with.
    property bool alignRight: false

    anchors.fill: parent
    hoverEnabled: true
    acceptedButtons: Qt.NoButton
    Accessible.ignored: true

    Rectangle {
        objectName: "hoverTip"
        visible: area.text !== "" && hoverTimer.shown
        color: Theme.ink
        radius: 4
        width: Math.min(tipText.implicitWidth, 420) + 2 * Theme.sm
        height: tipText.implicitHeight + 2 * Theme.xs
        anchors.bottom: parent.top
        anchors.bottomMargin: Theme.xs
        x: area.alignRight ? area.width - width : 0
        z: 10
        Text {
            id: tipText
            x: Theme.sm
            y: Theme.xs
            width: Math.min(implicitWidth, 420)
            text: area.text
            color: Theme.surface
            font.pixelSize: Theme.captionSize
            wrapMode: Text.Wrap
        }
    }
    Timer {
        id: hoverTimer
        property bool shown: false
        interval: 600
        running: area.containsMouse && !shown
        onTriggered: shown = true
    }
    onContainsMouseChanged: if (!containsMouse) hoverTimer.shown = false
}
