/*
 * Answers questions about the running process and the file system through POSIX calls, QFileInfo
 * and QDir, with no shared state between the functions. The program path comes from the
 * /proc/self/exe link, the user name from the password database with the environment as fallback,
 * and the computer name from gethostname cut at its first dot. ResolvePathNoCase walks a path one
 * component at a time: it keeps a component that exists as written, else searches the folder built
 * so far for a name equal without regard to case.
 */
#include "platform/runtime/OsInfo.h"

#include <QDir>
#include <QFileInfo>

#include <climits>
#include <pwd.h>
#include <unistd.h>
#include <vector>

QString ProgramFilePath() {
    std::vector<char> buffer(PATH_MAX + 1);
    // readlink writes no terminating zero, so its length n goes to fromLocal8Bit; a result of -1
    // or 0 gives the empty path.
    const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (n <= 0) {
        return QString();
    }
    return QString::fromLocal8Bit(buffer.data(), n);
}

QString CurrentUserName() {
    const uid_t uid = geteuid();
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when the system suggests no buffer size; 16384 bytes is used then.
    if (size <= 0) {
        size = 16384;
    }
    std::vector<char> buffer(static_cast<size_t>(size));
    passwd entry{};
    passwd* found = nullptr;
    // A result of 0 with found still null means the uid has no entry in the password database,
    // which is when the environment is tried.
    if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found) {
        return QString::fromLocal8Bit(found->pw_name);
    }
    // Accounts that only exist in a container's environment still have a login name.
    for (const char* variable : {"USER", "LOGNAME"}) {
        const QString value = qEnvironmentVariable(variable);
        if (!value.isEmpty()) {
            return value;
        }
    }
    return QString();
}

QString ComputerName() {
    char buffer[HOST_NAME_MAX + 1] = {};
    // The buffer starts zeroed and one byte is held back, so the text stays terminated even if
    // gethostname cuts the name.
    if (gethostname(buffer, sizeof(buffer) - 1) != 0) {
        return QString();
    }
    QString name = QString::fromLocal8Bit(buffer);
    const qsizetype dot = name.indexOf(QLatin1Char('.'));
    // Requiring dot > 0 keeps a name that starts with a dot whole; "alpha.local" gives "alpha".
    return dot > 0 ? name.left(dot) : name;
}

bool FileExists(const QString& APath) {
    if (APath.isEmpty()) {
        return false;
    }
    const QFileInfo info(APath);
    return info.exists() && !info.isDir();
}

bool DirectoryExists(const QString& APath) {
    return !APath.isEmpty() && QFileInfo(APath).isDir();
}

QString ResolvePathNoCase(const QString& APath) {
    if (APath.isEmpty()) {
        return QString();
    }
    // A path that exists as written comes back unchanged, "." and ".." parts included, with no
    // listing of any folder.
    if (QFileInfo::exists(APath)) {
        return APath;
    }
    const bool absolute = APath.startsWith(QLatin1Char('/'));
    // Doubled slashes collapse, and a trailing slash is not in the result: "/etc/Hosts" gives
    // "/etc/hosts" when "/etc" exists and only "hosts" matches.
    const QStringList parts = APath.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString resolved = absolute ? QStringLiteral("/") : QString();
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const QString& part = parts[i];
        // The first part of a relative path is looked up in the current folder, yet resolved stays
        // relative.
        const QString base = resolved.isEmpty() ? QStringLiteral(".") : resolved;
        const auto join = [&](const QString& name) {
            if (resolved.isEmpty()) {
                return name;
            }
            return resolved.endsWith(QLatin1Char('/'))
                       ? QString(resolved + name)
                       : QString(resolved + QLatin1Char('/') + name);
        };
        // "." and ".." are taken as written; an exact name that exists wins over any
        // case-insensitive one.
        if (part == QLatin1String(".") || part == QLatin1String("..") ||
            QFileInfo::exists(join(part))) {
            resolved = join(part);
            continue;
        }
        QDir dir(base);
        // Sorted by name so the first match is the same on every run; hidden and system entries
        // are listed so dot files can match too.
        QStringList entries = dir.entryList(
            QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
        QString match;
        for (const QString& entry : entries) {
            if (entry.compare(part, Qt::CaseInsensitive) == 0) {
                match = entry;
                break;
            }
        }
        if (match.isEmpty()) {
            return QString();
        }
        resolved = join(match);
    }
    return resolved;
}
