import QtQuick
import QtQuick.Controls
import Orvanta

// The theme's text field: no border in any state.
TextField {
    color: "white"
    placeholderTextColor: "#8A93B8"
    background: Item {}
}
