/*
 * Checks a device path before any file is reached: SplitDevicePath splits it on either slash, then
 * tests each name against IsInvalidNameChar and the dot names.
 */
#include "platform/rapi/DevicePath.h"

namespace {

bool IsInvalidNameChar(QChar AChar) {
    const char16_t c = AChar.unicode();
    // Control characters below 0x20 are refused.
    if (c < 0x20) {
        return true;
    }
    switch (c) {
    case u':': // a drive letter has no meaning on the device
    case u'<':
    case u'>':
    case u'"':
    case u'|':
    case u'*': // the desktop only ever looks for exact paths
    case u'?':
        return true;
    default:
        return false;
    }
}

} // namespace

std::uint32_t SplitDevicePath(const char16_t* APath, QStringList& AParts) {
    if (!APath) {
        return ERROR_INVALID_PARAMETER;
    }
    const QString path = QString::fromUtf16(APath);
    // A null or over-long path returns before AParts is cleared, leaving the caller's list
    // untouched.
    if (path.size() >= 260) {
        return ERROR_FILENAME_EXCED_RANGE;
    }
    AParts.clear();
    qsizetype start = 0;
    // The loop runs to i == size so the last name is emitted. Empty names from leading or doubled
    // separators are skipped: "\\a//b" gives a, b, and an empty path gives no names and success.
    for (qsizetype i = 0; i <= path.size(); ++i) {
        if (i < path.size() && path[i] != u'\\' && path[i] != u'/') {
            continue;
        }
        if (i > start) {
            AParts.append(path.mid(start, i - start));
        }
        start = i + 1;
    }
    // On a refused name, AParts still holds every name split.
    for (const QString& part : AParts) {
        if (part == QLatin1String(".") || part == QLatin1String("..")) {
            return ERROR_INVALID_NAME;
        }
        for (QChar c : part) {
            if (IsInvalidNameChar(c)) {
                return ERROR_INVALID_NAME;
            }
        }
    }
    return ERROR_SUCCESS;
}
