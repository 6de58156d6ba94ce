// The program that crashes for the crash tests: crash-child <report folder> segv|terminate|report
// (report: an error reported without a screen, its report kept in the folder).
#include "platform/reporter/CrashHandler.h"
#include "platform/reporter/ErrorInfo.h"
#include "platform/reporter/Reporter.h"

#include <QCoreApplication>

#include <stdexcept>

namespace {

// Read at run time, so that the compiler cannot see the null pointer coming.
volatile quintptr GNowhere = 0;

// The crash is the point: the undefined-behaviour check of a sanitizer build must let it happen.
[[gnu::noinline, gnu::no_sanitize("null")]] void CrashHere() {
    *reinterpret_cast<volatile int*>(GNowhere) = 42;
}

[[gnu::noinline]] void ThrowHere() {
    throw std::runtime_error("The handheld file is damaged");
}

[[gnu::noinline]] void EscapesNoexcept() noexcept {
    ThrowHere();
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("crashchild"));
    if (argc < 3) {
        return 2;
    }
    SetReportFolder(QString::fromLocal8Bit(argv[1]));
    InstallCrashHandlers();
    const QByteArray mode = argv[2];
    if (mode == "segv") {
        CrashHere();
    } else if (mode == "terminate") {
        EscapesNoexcept();
    } else if (mode == "report") {
        try {
            ThrowHere();
        } catch (...) {
            ReportError(MakeErrorInfo(std::current_exception(), TErrorOrigin::StandardNotify));
        }
    }
    return 0;
}
