// PanelBackground: draws a BoxDecoration (AppStyle.indexTintBg, indexDrawerBg, indexListBg):
// the vertical gradient, the drop shadow, per-corner radii and the optional border. Place it
// behind a panel's content; the shadow spills outside the item (not clipped).
//
//   Item {
//       PanelBackground { anchors.fill: parent; decoration: AppStyle.indexTintBg }
//       Column { ... }
//   }
import QtQuick
import Orvanta

Item {
    id: root
    property var decoration: AppStyle.indexTintBg

    Canvas {
        id: canvas
        readonly property real pad: root.decoration.shadowBlur * 2 + Math.abs(root.decoration.shadowOffsetY)
        x: -pad
        y: -pad
        width: root.width + 2 * pad
        height: root.height + 2 * pad
        onWidthChanged: requestPaint()
        onHeightChanged: requestPaint()

        function roundedPath(ctx, x, y, w, h, d) {
            const tl = Math.min(d.radiusTopLeft, w / 2, h / 2)
            const tr = Math.min(d.radiusTopRight, w / 2, h / 2)
            const bl = Math.min(d.radiusBottomLeft, w / 2, h / 2)
            const br = Math.min(d.radiusBottomRight, w / 2, h / 2)
            ctx.beginPath()
            ctx.moveTo(x + tl, y)
            ctx.lineTo(x + w - tr, y)
            if (tr > 0) ctx.arcTo(x + w, y, x + w, y + tr, tr)
            ctx.lineTo(x + w, y + h - br)
            if (br > 0) ctx.arcTo(x + w, y + h, x + w - br, y + h, br)
            ctx.lineTo(x + bl, y + h)
            if (bl > 0) ctx.arcTo(x, y + h, x, y + h - bl, bl)
            ctx.lineTo(x, y + tl)
            if (tl > 0) ctx.arcTo(x, y, x + tl, y, tl)
            ctx.closePath()
        }

        onPaint: {
            const ctx = getContext("2d")
            const d = root.decoration
            ctx.reset()
            if (root.width <= 0 || root.height <= 0)
                return
            const x = pad, y = pad, w = root.width, h = root.height
            const gradient = ctx.createLinearGradient(0, y, 0, y + h)
            gradient.addColorStop(0, d.gradientTop)
            gradient.addColorStop(1, d.gradientBottom)
            ctx.save()
            ctx.shadowColor = d.shadowColor
            ctx.shadowBlur = d.shadowBlur
            ctx.shadowOffsetX = d.shadowOffsetX
            ctx.shadowOffsetY = d.shadowOffsetY
            roundedPath(ctx, x, y, w, h, d)
            ctx.fillStyle = gradient
            ctx.fill()
            ctx.restore()
            if (d.borderWidth > 0) {
                const b = d.borderWidth
                roundedPath(ctx, x + b / 2, y + b / 2, w - b, h - b, d)
                ctx.lineWidth = b
                ctx.strokeStyle = d.borderColor
                ctx.stroke()
            }
        }
    }
}
