// AssetImage: one image asset at a given size. `asset` is a URL such as Assets.iconEmpty or
// "qrc:/assets/images/menu.svg"; SVGs are rendered at the drawn size (sharp at any width).
//   AssetImage { asset: "qrc:/assets/images/menu.svg"; width: Units.dp(48); height: width }
import QtQuick

Image {
    property url asset
    source: asset
    sourceSize.width: Math.max(1, Math.ceil(width))
    sourceSize.height: Math.max(1, Math.ceil(height))
    fillMode: Image.PreserveAspectFit
    smooth: true
}
