// StyledText: a text with a colour and a size, and a weight, line height and line limit only
// when given (otherwise the surrounding font's own values apply).
//
//   StyledText { text: "Hello"; color: "white"; fontSize: Units.sp(28); weight: Font.Medium }
import QtQuick

Text {
    id: root
    property real fontSize: font.pixelSize
    /// Font weight (Font.Normal, Font.Medium ...); 0 keeps the inherited weight.
    property int weight: 0
    /// Line height as a multiple of the font size; 0 keeps the font's own.
    property real lineHeightFactor: 0
    /// Maximum number of lines; 0 = no limit.
    property int maxLines: 0

    font.pixelSize: Math.max(1, fontSize)
    Binding on font.weight { when: root.weight > 0; value: root.weight }
    lineHeightMode: Text.ProportionalHeight
    lineHeight: lineHeightFactor > 0 ? lineHeightFactor : 1.0
    maximumLineCount: maxLines > 0 ? maxLines : 2147483647
    elide: maxLines > 0 ? Text.ElideRight : Text.ElideNone
    wrapMode: maxLines === 1 ? Text.NoWrap : Text.Wrap
}
