/*
 * Gives QML one shared object that turns the two typed raster assets into qrc URLs, plus image(),
 * which prefixes any name with the images folder. It does not check that the file exists.
 */
#include "shell/style/assets.h"

#include "shell/style/asset_gen_image.h"

#include <QJSEngine>

Assets *Assets::instance() {
    static auto *assets = new Assets;
    return assets;
}

Assets *Assets::create(QQmlEngine *, QJSEngine *) {
    Assets *assets = instance();
    QJSEngine::setObjectOwnership(assets, QJSEngine::CppOwnership);
    return assets;
}

QUrl Assets::iconNavBack() const {
    return AssetGenImage::iconNavBack().url();
}

QUrl Assets::iconEmpty() const {
    return AssetGenImage::iconEmpty().url();
}

QUrl Assets::image(const QString &name) const {
    return QUrl(QStringLiteral("qrc:/assets/images/") + name);
}
