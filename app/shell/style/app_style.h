#pragma once

#include "shell/style/box_decoration.h"
#include "shell/style/text_look.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <optional>

class QQmlEngine;
class QJSEngine;

/// The screens' shared styles. Each value is computed at its first use with the width factor in
/// force then and stays as it is afterwards: a later resize does not change it.
class AppStyle : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(BoxDecoration indexTintBg READ indexTintBg CONSTANT)
    Q_PROPERTY(BoxDecoration indexDrawerBg READ indexDrawerBg CONSTANT)
    Q_PROPERTY(BoxDecoration indexListBg READ indexListBg CONSTANT)
    Q_PROPERTY(TextLook appTitleTextStyle READ appTitleTextStyle CONSTANT)

public:
    static AppStyle *instance();
    static AppStyle *create(QQmlEngine *, QJSEngine *);

    /// Add panel and control panel: all corners rounded, with border.
    BoxDecoration indexTintBg();
    /// Drawer: right corners rounded, with border.
    BoxDecoration indexDrawerBg();
    /// Configuration detail: top corners rounded, no border.
    BoxDecoration indexListBg();
    /// Page titles.
    TextLook appTitleTextStyle();

    /// For tests: forget the computed values, as on a fresh start.
    void resetForTest();

private:
    explicit AppStyle(QObject *parent = nullptr) : QObject(parent) {}
    static BoxDecoration panel(bool topLeft, bool topRight, bool bottomLeft, bool bottomRight,
                               bool border);

    std::optional<BoxDecoration> m_indexTintBg;
    std::optional<BoxDecoration> m_indexDrawerBg;
    std::optional<BoxDecoration> m_indexListBg;
    std::optional<TextLook> m_appTitleTextStyle;
};
