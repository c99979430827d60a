#pragma once

#include <QColor>
#include <QObject>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

/// The application's single theme: every primary shade and the background are #1A2039; text
/// sizes are the toolkit's usual ones multiplied by the width factor; text fields draw no border.
class AppTheme : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QColor primary READ primary CONSTANT)
    Q_PROPERTY(QColor background READ background CONSTANT)
    Q_PROPERTY(bool textFieldBorder READ textFieldBorder CONSTANT)
    Q_PROPERTY(qreal bodyFontSize READ bodyFontSize NOTIFY changed)
    Q_PROPERTY(qreal titleFontSize READ titleFontSize NOTIFY changed)
    Q_PROPERTY(qreal captionFontSize READ captionFontSize NOTIFY changed)

public:
    static AppTheme *instance();
    static AppTheme *create(QQmlEngine *, QJSEngine *);

    QColor primary() const { return QColor(0x1A, 0x20, 0x39); }
    QColor background() const { return primary(); }
    bool textFieldBorder() const { return false; }
    qreal bodyFontSize() const;
    qreal titleFontSize() const;
    qreal captionFontSize() const;

signals:
    void changed();

private:
    explicit AppTheme(QObject *parent = nullptr);
};
