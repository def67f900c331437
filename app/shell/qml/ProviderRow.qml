import QtQuick
import Tandrel

// One provider: its mark, name and what discovery found; the whole row is one plain button.
// Name and detail are cut with an ellipsis when the row is too narrow; the tooltip and the
// accessible name and description keep the full texts.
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
    activeFocusOnTab: true
    Accessible.role: Accessible.Button
    Accessible.name: displayName
    Accessible.description: detail
    Accessible.focusable: true
    Accessible.onPressAction: if (enabled) selected()
    Keys.onSpacePressed: (event) => { if (!event.isAutoRepeat) row.selected() }
    Keys.onReturnPressed: row.selected()
    Keys.onEnterPressed: row.selected()

    FocusRing {}
    Row {
        id: content
        anchors.verticalCenter: parent.verticalCenter
        width: parent.width
        spacing: Theme.md
        ProviderMark {
            id: mark
            kind: row.kind
            anchors.verticalCenter: parent.verticalCenter
        }
        Column {
            spacing: 2
            width: content.width - mark.width - content.spacing
            anchors.verticalCenter: parent.verticalCenter
            Text {
                id: nameText
                objectName: "rowName"
                width: parent.width
                text: row.displayName
                color: Theme.ink
                font.pixelSize: Theme.bodySize
                elide: Text.ElideRight
                Accessible.ignored: true
            }
            Text {
                id: detailText
                objectName: "rowDetail"
                width: parent.width
                text: row.detail
                color: row.detailColor
                font.pixelSize: Theme.captionSize
                elide: Text.ElideRight
                Accessible.ignored: true
            }
        }
    }
    MouseArea {
        anchors.fill: parent
        onClicked: row.selected()
    }
    // The full texts, when either is cut; the list shows them in a tooltip, also over an inert row.
    readonly property string fullText: nameText.truncated || detailText.truncated
                                       ? displayName + "\n" + detail : ""
}
