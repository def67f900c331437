import QtQuick
import Tandrel

// One provider: its mark, name and what discovery found; the whole row is one plain button.
Item {
    id: row
    property string displayName
    property string detail
    property color detailColor
    property string kind
    property bool selectable
    signal selected()

    enabled: selectable
    implicitHeight: content.implicitHeight + 2 * Theme.sm
    Accessible.role: Accessible.Button
    Accessible.name: displayName
    Accessible.description: detail
    Accessible.onPressAction: if (enabled) selected()
    activeFocusOnTab: true
    Keys.onSpacePressed: if (enabled) selected()
    Keys.onReturnPressed: if (enabled) selected()

    Row {
        id: content
        anchors.verticalCenter: parent.verticalCenter
        spacing: Theme.md
        ProviderMark {
            kind: row.kind
            anchors.verticalCenter: parent.verticalCenter
        }
        Column {
            spacing: 2
            anchors.verticalCenter: parent.verticalCenter
            Text {
                text: row.displayName
                color: Theme.ink
                font.pixelSize: Theme.bodySize
            }
            Text {
                text: row.detail
                color: row.detailColor
                font.pixelSize: Theme.captionSize
            }
        }
    }
    MouseArea {
        anchors.fill: parent
        enabled: row.selectable
        onClicked: row.selected()
    }
}
