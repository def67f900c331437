import QtQuick
import Tandrel

// The main window's content: title, one row per source, and the "Collect" bar.
Rectangle {
    id: view
    required property var model
    color: Theme.bg

    Column {
        id: column
        objectName: "providerColumn"
        width: Math.min(view.width - 2 * Theme.xxl, Theme.contentMaxWidth)
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.top: parent.top
        anchors.topMargin: Theme.xxl
        spacing: Theme.xl

        Text {
            text: "Quotrix Tandrel"
            color: Theme.ink
            font.pixelSize: Theme.titleSize
            font.weight: Font.DemiBold
        }
        Column {
            width: parent.width
            spacing: 0
            visible: view.model.rows.length > 0
            Repeater {
                model: view.model.rows
                Column {
                    required property var modelData
                    required property int index
                    width: parent.width
                    TandrelRule {
                        width: parent.width
                        visible: index > 0
                    }
                    ProviderRow {
                        objectName: "providerRow"
                        width: parent.width
                        displayName: modelData.displayName
                        detail: modelData.detail
                        detailColor: Theme[modelData.detailColor]
                        kind: modelData.kind
                        selectable: modelData.selectable
                        onSelected: view.model.selectRow(index)
                    }
                }
            }
        }
        Text {
            objectName: "emptyText"
            visible: view.model.rows.length === 0
            text: view.model.emptyText
            color: Theme.dim
            font.pixelSize: Theme.bodySize
            lineHeightMode: Text.FixedHeight
            lineHeight: Theme.bodySize * 1.2 + Theme.bodyLineSpacing
        }
        Item {
            width: parent.width
            height: collect.implicitHeight
            Row {
                anchors.right: parent.right
                spacing: Theme.sm
                Spinner {
                    visible: view.model.isBusy
                    anchors.verticalCenter: parent.verticalCenter
                }
                PrimaryButton {
                    id: collect
                    objectName: "collectButton"
                    text: "Collect"
                    pressable: view.model.collectEnabled
                    dimmed: view.model.collectDimmed
                    tooltip: view.model.collectTooltip
                    onClicked: view.model.collect()
                }
            }
        }
    }
}
