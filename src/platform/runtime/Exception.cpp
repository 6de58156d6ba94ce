/*
 * Keeps the message as a QString and builds the std::exception text from it only when what() is
 * first called, caching it until SetMessage replaces the message.
 */
#include "platform/runtime/Exception.h"

Exception::Exception(const QString& AMessage) : FMessage(AMessage) {}

Exception::~Exception() = default;

void Exception::SetMessage(const QString& AMessage) {
    FMessage = AMessage;
    // Clearing the cache makes the next what() rebuild it.
    FWhat.clear();
}

const char* Exception::what() const noexcept {
    if (FWhat.empty()) {
        FWhat = FMessage.toStdString();
    }
    return FWhat.c_str();
}

EOSError::EOSError(const QString& AMessage, quint32 AErrorCode)
    : Exception(AMessage), FErrorCode(AErrorCode) {}

EDatabaseError::EDatabaseError(const QString& AMessage, qint32 ANativeError)
    : Exception(AMessage), FNativeError(ANativeError) {}
