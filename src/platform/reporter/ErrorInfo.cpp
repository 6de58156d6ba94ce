/*
 * Turns a caught exception into a TErrorInfo. It gets the message from the project's Exception or
 * std::exception and the readable class name of the thrown object. It takes the stack recorded
 * where the object was thrown, and from its first address the raise address and the module. When
 * no such stack exists, it uses the current stack instead.
 */
#include "platform/reporter/ErrorInfo.h"

#include "platform/reporter/StackTrace.h"
#include "platform/runtime/Exception.h"

#include <cstdlib>
#include <cxxabi.h>
#include <memory>

QString DemangledClassName(const std::type_info& AType) {
    int status = 0;
    // __cxa_demangle returns a buffer allocated with malloc, so it is released with std::free; on
    // failure the mangled name is returned as is.
    std::unique_ptr<char, void (*)(void*)> name(
        abi::__cxa_demangle(AType.name(), nullptr, nullptr, &status), &std::free);
    return status == 0 && name ? QString::fromLatin1(name.get())
                               : QString::fromLatin1(AType.name());
}

TErrorInfo MakeErrorInfo(std::exception_ptr AError, TErrorOrigin AOrigin) {
    TErrorInfo info;
    info.Error = AError;
    info.Origin = AOrigin;
    info.Time = QDateTime::currentDateTime();
    if (!AError) {
        return info;
    }
    // The start of the most-derived thrown object; ThrowStackOf uses it with the type to find the
    // stack recorded at the throw.
    const void* object = nullptr;
    try {
        std::rethrow_exception(AError);
    } catch (const Exception& e) {
        info.Message = e.Message();
        object = dynamic_cast<const void*>(&e);
    } catch (const std::exception& e) {
        info.Message = QString::fromLocal8Bit(e.what());
        object = dynamic_cast<const void*>(&e);
    } catch (...) {
        info.Message = QStringLiteral("Unknown error");
    }
    // __cxa_current_exception_type works only inside a catch handler, so the error is rethrown
    // once more to get the thrown type, even for non-std objects.
    try {
        std::rethrow_exception(AError);
    } catch (...) {
        info.ErrorType = abi::__cxa_current_exception_type();
    }
    if (info.ErrorType) {
        info.ClassName = DemangledClassName(*info.ErrorType);
    }
    info.RawStack = ThrowStackOf(object, info.ErrorType);
    if (!info.RawStack.isEmpty()) {
        info.Address = info.RawStack.first();
        info.Module = ModuleOfAddress(info.Address);
    } else {
        info.RawStack = CaptureStack(1);
    }
    return info;
}
