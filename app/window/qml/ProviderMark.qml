import QtQuick
import Tandrel

// The symbol of a provider kind: a sparkle, code brackets, or a key, 20 x 20 points.
Item {
    id: mark
    property string kind
    width: 20
    height: 20
    Accessible.ignored: true

    Text {
        anchors.centerIn: parent
        visible: mark.kind !== "apiKey"
        text: mark.kind === "claudeCode" ? "\u2726" : "</>"
        color: Theme.ink
        font.pixelSize: mark.kind === "claudeCode" ? 14 : 11
        font.weight: Font.Medium
        font.family: mark.kind === "codex" ? "monospace" : ""
    }
    Item {
        // key: a ring, a shaft and two teeth
        anchors.fill: parent
        visible: mark.kind === "apiKey"
        Rectangle {
            x: 2; y: 6; width: 8; height: 8; radius: 4
            color: "transparent"
            border.color: Theme.ink
            border.width: 1.6
        }
        Rectangle { x: 9.5; y: 9.2; width: 8.5; height: 1.6; color: Theme.ink }
        Rectangle { x: 14.5; y: 10.5; width: 1.6; height: 3; color: Theme.ink }
        Rectangle { x: 16.4; y: 10.5; width: 1.6; height: 2.2; color: Theme.ink }
    }
}
