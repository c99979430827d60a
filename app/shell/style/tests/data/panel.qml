import QtQuick
import Orvanta

Rectangle {
    color: "#1A2039"
    PanelBackground { x: 40; y: 40; width: 300; height: 180; decoration: AppStyle.indexTintBg }
}
