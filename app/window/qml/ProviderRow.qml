import QtQuick
import Tandrel

// One provider: its mark, name, what discovery found and its action ("Pair Codex…"); the
// whole row is one button, tinted under the pointer. A row that cannot be paired is drawn
// faded and says why in its detail, whole and wrapped (install commands included), which can be
// selected with the pointer and copied with Ctrl+C; it still takes the keyboard focus, so that
// the keyboard and screen readers reach it. A pairable row's name and detail are cut with an
// ellipsis when the row is too narrow; the tooltip and the accessible name and description keep
// the full texts.
Item {
    id: row
    property string displayName
    property string detail
    property color detailColor
    property string kind
    property bool selectable
    property string action
    // False while a sheet covers the row: its hover look goes at once, and comes back only when
    // the pointer moves over it again.
    property bool hoverable: true
    signal selected()

    implicitHeight: content.implicitHeight + 2 * Theme.sm
    activeFocusOnTab: true
    Accessible.role: Accessible.Button
    Accessible.name: displayName
    Accessible.description: detail
    Accessible.focusable: true
    Accessible.onPressAction: if (selectable) selected()
    Keys.onSpacePressed: (event) => { if (!event.isAutoRepeat && row.selectable) row.selected() }
    Keys.onReturnPressed: if (row.selectable) row.selected()
    Keys.onEnterPressed: if (row.selectable) row.selected()
    Keys.onPressed: (event) => {
        if (!row.selectable && event.matches(StandardKey.Copy)) {
            wholeDetail.selectAll()
            wholeDetail.copy()
            wholeDetail.deselect()
            event.accepted = true
        }
    }

    // Inside the row: the list clips what lies outside it.
    FocusRing { outset: -2 }
    Rectangle {
        anchors.fill: parent
        radius: Theme.cornerRadius
        color: Theme.rule
        opacity: mouse.containsMouse && row.selectable ? 0.6 : 0
        Accessible.ignored: true
    }
    Row {
        id: content
        anchors.verticalCenter: parent.verticalCenter
        x: Theme.sm
        width: parent.width - 2 * Theme.sm
        spacing: Theme.md
        ProviderMark {
            id: mark
            kind: row.kind
            opacity: row.selectable ? 1 : 0.5
            anchors.verticalCenter: parent.verticalCenter
        }
        Column {
            spacing: 2
            width: content.width - mark.width - 2 * content.spacing - actionLabel.width
            anchors.verticalCenter: parent.verticalCenter
            Text {
                id: nameText
                objectName: "rowName"
                width: parent.width
                text: row.displayName
                color: row.selectable ? Theme.ink : Theme.dim
                font.pixelSize: Theme.bodySize
                elide: Text.ElideRight
                Accessible.ignored: true
            }
            Text {
                id: detailText
                objectName: "rowDetail"
                visible: row.selectable
                width: parent.width
                text: row.detail
                color: row.detailColor
                font.pixelSize: Theme.captionSize
                elide: Text.ElideRight
                Accessible.ignored: true
            }
            TextEdit {
                id: wholeDetail
                objectName: "rowDetailWhole"
                visible: !row.selectable
                width: parent.width
                text: row.detail
                readOnly: true
                selectByMouse: true
                activeFocusOnPress: false
                color: row.detailColor
                selectionColor: Theme.accent
                selectedTextColor: Theme.onAccent
                font.pixelSize: Theme.captionSize
                wrapMode: TextEdit.Wrap
                Accessible.ignored: true
            }
        }
        // Looks like the button it stands for; the row itself is what is pressed.
        Rectangle {
            id: actionLabel
            objectName: "rowAction"
            visible: row.action.length > 0
            anchors.verticalCenter: parent.verticalCenter
            width: visible ? actionText.implicitWidth + 2 * Theme.md : 0
            height: actionText.implicitHeight + 2 * Theme.xs + 2
            radius: Theme.cornerRadius
            color: mouse.containsMouse ? Theme.accent : "transparent"
            border.color: mouse.containsMouse ? Theme.accent : Theme.outline
            border.width: 1
            Accessible.ignored: true
            Text {
                id: actionText
                anchors.centerIn: parent
                text: row.action
                color: mouse.containsMouse ? Theme.onAccent : Theme.ink
                font.pixelSize: Theme.bodySize
                Accessible.ignored: true
            }
        }
    }
    // Only a pairable row takes clicks; on another the pointer selects the detail's text.
    MouseArea {
        id: mouse
        objectName: "rowMouse"
        anchors.fill: parent
        enabled: row.selectable
        hoverEnabled: row.hoverable
        cursorShape: Qt.PointingHandCursor
        onClicked: row.selected()
    }
    // The full texts, when either is cut; the list shows them in a tooltip, also over an inert row.
    readonly property string fullText: nameText.truncated || (selectable && detailText.truncated)
                                       ? displayName + "\n" + detail : ""
}
