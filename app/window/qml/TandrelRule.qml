import QtQuick
import Tandrel

// A one-point line across the available width in the rule colour.
Rectangle {
    objectName: "tandrelRule"
    implicitHeight: Theme.ruleThickness
    height: Theme.ruleThickness
    color: Theme.rule
}
