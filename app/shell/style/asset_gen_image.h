#pragma once

#include <QString>
#include <QUrl>

/// A typed reference to one raster image among the app's assets (qrc:/assets/images/...).
class AssetGenImage {
public:
    explicit AssetGenImage(QString assetPath) : m_path(std::move(assetPath)) {}

    /// "assets/images/icon/icon_nav_back.png": the page titles' back arrow.
    static AssetGenImage iconNavBack() {
        return AssetGenImage("assets/images/icon/icon_nav_back.png");
    }
    /// "assets/images/icon/icon_empty.png": the empty-state picture.
    static AssetGenImage iconEmpty() { return AssetGenImage("assets/images/icon/icon_empty.png"); }

    QString path() const { return m_path; }
    /// Where QML finds it: qrc:/ + the asset path.
    QUrl url() const { return QUrl(QStringLiteral("qrc:/") + m_path); }
    /// The resource path for QFile/QImage: ":/" + the asset path.
    QString resourcePath() const { return QStringLiteral(":/") + m_path; }

private:
    QString m_path;
};
