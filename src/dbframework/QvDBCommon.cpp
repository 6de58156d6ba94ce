/*
 * Checks the seconds argument and raises a range error when it is negative, then hands everything
 * to the dialog service.
 */
#include "dbframework/QvDBCommon.h"

#include "platform/runtime/Dialogs.h"
#include "platform/runtime/Exception.h"

void ShowTimedMessage(const QString& ACaption, const QString& AMessage, int ASeconds) {
    if (ASeconds < 0) {
        throw ERangeError(QStringLiteral("Range check error"));
    }
    Dialogs().ShowTimedMessage(ACaption, AMessage, ASeconds);
}
