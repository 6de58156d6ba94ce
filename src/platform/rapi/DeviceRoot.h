#pragma once

#include <QDir>
#include <QFileInfo>
#include <QString>

// The folder served as the handheld's file system: VARROWBY_HANDHELD_ROOT, or a folder in the
// user's data directory. The provider library, the docking notifier and the simulator must
// agree on it, so all of them ask here. Reads the environment only: any thread may call these.

// The folder in the user's data directory, used when nothing names another.
inline QString DefaultHandheldDeviceRoot() {
    QString data = qEnvironmentVariable("XDG_DATA_HOME");
    if (data.isEmpty() || !QDir::isAbsolutePath(data)) {
        data = QDir::homePath() + QStringLiteral("/.local/share");
    }
    return QDir::cleanPath(data + QStringLiteral("/varrowby/handheld"));
}

inline QString HandheldDeviceRoot() {
    const QString configured = qEnvironmentVariable("VARROWBY_HANDHELD_ROOT");
    if (!configured.isEmpty()) {
        return QDir::cleanPath(QFileInfo(configured).absoluteFilePath());
    }
    return DefaultHandheldDeviceRoot();
}
