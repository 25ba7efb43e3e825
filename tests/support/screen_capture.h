// A window's pixels as the screen shows them, in device pixels, on either desktop the widget
// tests run on. On X11 the server hands them over (QScreen::grabWindow). A Wayland client can
// read no one's pixels, its own on screen included, so there the compositor's capture tool
// (grim) is asked for the window's rectangle, found in the compositor's tree by this
// process's id (sway's IPC, as the test compositor offers it).
#pragma once

#include "tests/support/wayland_desktop.h"

#include <QCoreApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRect>
#include <QScreen>
#include <QWidget>

namespace tuner::testing {

namespace detail {

inline QByteArray RunTool(const QString& program, const QStringList& arguments) {
    QProcess tool;
    tool.start(program, arguments);
    if (!tool.waitForFinished(20000) || tool.exitStatus() != QProcess::NormalExit ||
        tool.exitCode() != 0) {
        qWarning("%s failed: %s", qPrintable(program), tool.readAllStandardError().constData());
        return {};
    }
    return tool.readAllStandardOutput();
}

// The window's rectangle in the compositor's layout (logical pixels), or an empty one.
inline QRect CompositorRectOfThisProcess() {
    const QJsonDocument tree = QJsonDocument::fromJson(
        RunTool(QStringLiteral("swaymsg"),
                {QStringLiteral("-r"), QStringLiteral("-t"), QStringLiteral("get_tree")}));
    const qint64 pid = QCoreApplication::applicationPid();
    QList<QJsonObject> nodes{tree.object()};
    while (!nodes.isEmpty()) {
        const QJsonObject node = nodes.takeLast();
        if (node.value(QLatin1String("pid")).toInteger() == pid) {
            const QJsonObject rect = node.value(QLatin1String("rect")).toObject();
            const QJsonObject inner = node.value(QLatin1String("window_rect")).toObject();
            return {
                rect.value(QLatin1String("x")).toInt() + inner.value(QLatin1String("x")).toInt(),
                rect.value(QLatin1String("y")).toInt() + inner.value(QLatin1String("y")).toInt(),
                inner.value(QLatin1String("width")).toInt(),
                inner.value(QLatin1String("height")).toInt()};
        }
        for (const char* children : {"nodes", "floating_nodes"})
            for (const QJsonValue child : node.value(QLatin1String(children)).toArray())
                nodes.append(child.toObject());
    }
    return {};
}

} // namespace detail

// The client area of `window` as shown, in device pixels (twice its size at a scale of 2);
// a null image when it cannot be had.
inline QImage CaptureWindow(QWidget* window) {
    if (!OnWayland())
        return window->screen()->grabWindow(window->winId()).toImage();
    const QRect rect = detail::CompositorRectOfThisProcess();
    if (rect.isEmpty())
        return {};
    const QString region = QStringLiteral("%1,%2 %3x%4")
                               .arg(rect.x())
                               .arg(rect.y())
                               .arg(rect.width())
                               .arg(rect.height());
    return QImage::fromData(
        detail::RunTool(QStringLiteral("grim"),
                        {QStringLiteral("-g"), region, QStringLiteral("-s"),
                         QString::number(window->devicePixelRatioF()), QStringLiteral("-t"),
                         QStringLiteral("ppm"), QStringLiteral("-")}),
        "PPM");
}

} // namespace tuner::testing
