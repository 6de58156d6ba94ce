/*
 * Installs handlers for fatal signals and for std::terminate that write a plain-text crash file
 * into the report folder, then let the process end as it otherwise would; at a later start
 * OfferEarlierCrashReports reads each file back into a TErrorInfo and hands it to ReportError. The
 * signal path uses only raw open/write/read on a file prefix fixed at install time, runs on its
 * own alternate stack, and relies on an unwinder loaded in advance; the terminate path may use Qt.
 * Installs and uninstalls are counted so nested pairs balance, and GCrashing lets only the first
 * failure write a file. A crash file is the magic line, then "key value" lines, then a "maps" line
 * followed by a copy of /proc/self/maps, which ReadCrashFile splits on.
 */
#include "platform/reporter/CrashHandler.h"

#include "platform/reporter/ReportArchive.h"
#include "platform/reporter/Reporter.h"
#include "platform/reporter/StackTrace.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <execinfo.h>
#include <fcntl.h>
#include <ucontext.h>
#include <unistd.h>

namespace {

// GPrevious is indexed in this same order, so UninstallCrashHandlers restores each signal's
// earlier action.
constexpr int FatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr int SignalCount = int(sizeof(FatalSignals) / sizeof(FatalSignals[0]));
// ReadCrashFile ignores any file that does not start with exactly this text.
const char Magic[] = "varrowby-crash 1\n";

// Fixed at install: the handler may not allocate or ask Qt.
char GFilePrefix[4096]; // "<folder>/<app>-"
// Nesting count: only the first install and the last matching uninstall do any work.
int GUseCount = 0;
struct sigaction GPrevious[SignalCount];
std::terminate_handler GPreviousTerminate = nullptr;
stack_t GAltStack{};
// Shared by both handlers: whichever runs first sets it, and any later failure skips writing and
// just ends the process.
std::atomic<bool> GCrashing{false};

// ---- Async-signal-safe writing ----------------------------------------------------------------

void Put(int AFd, const char* AText, size_t ALength) {
    // write may accept fewer bytes than asked, so this loops; it retries on EINTR and silently
    // gives up on any other error or a zero return, since a signal handler has no other recourse.
    while (ALength > 0) {
        const ssize_t n = ::write(AFd, AText, ALength);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) {
                continue;
            }
            return;
        }
        AText += n;
        ALength -= size_t(n);
    }
}

void Put(int AFd, const char* AText) {
    Put(AFd, AText, std::strlen(AText));
}

// Digits of AValue in ABase into ABuffer (at least 24 bytes); returns the text.
const char* Digits(unsigned long long AValue, unsigned ABase, char* ABuffer, int AMinDigits = 1) {
    // Fills backwards from byte 23, which holds the terminator, padding with zeros up to
    // AMinDigits; for example 255 in base 16 with 16 minimum digits gives "00000000000000ff". The
    // p > ABuffer test stops at 23 digits.
    char* end = ABuffer + 23;
    *end = 0;
    char* p = end;
    int count = 0;
    do {
        const unsigned digit = unsigned(AValue % ABase);
        *--p = char(digit < 10 ? '0' + digit : 'a' + digit - 10);
        AValue /= ABase;
        ++count;
    } while ((AValue != 0 || count < AMinDigits) && p > ABuffer);
    return p;
}

void PutDec(int AFd, long long AValue) {
    char buffer[24];
    // The sign is written separately, and the magnitude then goes through the unsigned digit
    // routine.
    if (AValue < 0) {
        Put(AFd, "-");
        AValue = -AValue;
    }
    Put(AFd, Digits((unsigned long long)AValue, 10, buffer));
}

void PutHex(int AFd, unsigned long long AValue) {
    char buffer[24];
    Put(AFd, "0x");
    // Every hex value is padded to 16 digits, so addresses line up in the file.
    Put(AFd, Digits(AValue, 16, buffer, 16));
}

void PutLine(int AFd, const char* AKey, unsigned long long AHex) {
    Put(AFd, AKey);
    Put(AFd, " ");
    PutHex(AFd, AHex);
    Put(AFd, "\n");
}

// Opens a new crash file "<prefix><time>-<pid>.crash" with owner-only rights.
int OpenCrashFile(long long ATime) {
    // Room for the prefix plus the time, pid and suffix; append drops any piece that would not
    // fit, always leaving a byte for the terminator.
    char path[sizeof(GFilePrefix) + 64];
    char buffer[24];
    size_t used = 0;
    const auto append = [&](const char* AText) {
        const size_t n = std::strlen(AText);
        if (used + n < sizeof(path)) {
            std::memcpy(path + used, AText, n);
            used += n;
        }
    };
    append(GFilePrefix);
    append(Digits((unsigned long long)ATime, 10, buffer));
    append("-");
    append(Digits((unsigned long long)::getpid(), 10, buffer));
    append(".crash");
    path[used] = 0;
    // O_EXCL makes the open fail if the name already exists; in that case the caller writes
    // nothing.
    return ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
}

void PutRegisters(int AFd, const void* AContext) {
    if (!AContext) {
        return;
    }
    const auto* uc = static_cast<const ucontext_t*>(AContext);
#if defined(__x86_64__)
    // Each register becomes "register NAME 0x…", which ReadCrashFile turns into "NAME=0x…".
    static const struct {
        const char* Name;
        int Index;
    } registers[] = {
        {"RIP", REG_RIP}, {"RSP", REG_RSP}, {"RBP", REG_RBP}, {"RAX", REG_RAX}, {"RBX", REG_RBX},
        {"RCX", REG_RCX}, {"RDX", REG_RDX}, {"RSI", REG_RSI}, {"RDI", REG_RDI}, {"R8", REG_R8},
        {"R9", REG_R9},   {"R10", REG_R10}, {"R11", REG_R11}, {"R12", REG_R12}, {"R13", REG_R13},
        {"R14", REG_R14}, {"R15", REG_R15}, {"EFL", REG_EFL},
    };
    for (const auto& r : registers) {
        Put(AFd, "register ");
        PutLine(AFd, r.Name, (unsigned long long)uc->uc_mcontext.gregs[r.Index]);
    }
#elif defined(__aarch64__)
    // On aarch64 the general registers X0 to X30 are written first, then SP and PC.
    static const char* const names[] = {"X0",  "X1",  "X2",  "X3",  "X4",  "X5",  "X6",  "X7",
                                        "X8",  "X9",  "X10", "X11", "X12", "X13", "X14", "X15",
                                        "X16", "X17", "X18", "X19", "X20", "X21", "X22", "X23",
                                        "X24", "X25", "X26", "X27", "X28", "X29", "X30"};
    for (int i = 0; i < 31; ++i) {
        Put(AFd, "register ");
        PutLine(AFd, names[i], uc->uc_mcontext.regs[i]);
    }
    Put(AFd, "register ");
    PutLine(AFd, "SP", uc->uc_mcontext.sp);
    Put(AFd, "register ");
    PutLine(AFd, "PC", uc->uc_mcontext.pc);
#endif
}

// Returns 0 when there is no context or on another architecture; the frame search below then finds
// no match.
unsigned long long ProgramCounter(const void* AContext) {
    if (!AContext) {
        return 0;
    }
    const auto* uc = static_cast<const ucontext_t*>(AContext);
#if defined(__x86_64__)
    return (unsigned long long)uc->uc_mcontext.gregs[REG_RIP];
#elif defined(__aarch64__)
    return uc->uc_mcontext.pc;
#else
    return 0;
#endif
}

// The maps section must come last, because the reader takes everything after "\nmaps\n" as the
// map. A read interrupted by a signal is retried; the copy stops at end of file or on any other
// error.
void CopyMemoryMap(int AFd) {
    Put(AFd, "maps\n");
    const int maps = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (maps < 0) {
        return;
    }
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(maps, buffer, sizeof(buffer))) > 0 || (n < 0 && errno == EINTR)) {
        if (n > 0) {
            Put(AFd, buffer, size_t(n));
        }
    }
    ::close(maps);
}

void PutFrames(int AFd, void* const* AFrames, int ACount) {
    for (int i = 0; i < ACount; ++i) {
        PutLine(AFd, "frame", (unsigned long long)AFrames[i]);
    }
}

void OnFatalSignal(int ASignal, siginfo_t* AInfo, void* AContext) {
    // exchange lets exactly one caller through, even if two threads fault at once.
    if (!GCrashing.exchange(true)) {
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        const int fd = OpenCrashFile(now.tv_sec);
        if (fd >= 0) {
            Put(fd, Magic);
            Put(fd, "signal ");
            PutDec(fd, ASignal);
            Put(fd, "\ncode ");
            PutDec(fd, AInfo ? AInfo->si_code : 0);
            Put(fd, "\ntime ");
            PutDec(fd, now.tv_sec);
            Put(fd, "\npid ");
            PutDec(fd, ::getpid());
            Put(fd, "\n");
            PutLine(fd, "address", AInfo ? (unsigned long long)AInfo->si_addr : 0);
            const unsigned long long pc = ProgramCounter(AContext);
            PutLine(fd, "pc", pc);
            PutRegisters(fd, AContext);
            // The unwinder steps through the signal frame: start at the interrupted instruction.
            void* frames[MaxStackFrames];
            // The backtrace also contains the handler's own frames, so the dump starts at the
            // frame that equals the interrupted pc.
            const int count = ::backtrace(frames, MaxStackFrames);
            int first = count;
            for (int i = 0; i < count; ++i) {
                if ((unsigned long long)frames[i] == pc) {
                    first = i;
                    break;
                }
            }
            // When pc is not among the frames, pc is written as the first frame and the first two
            // captured frames are dropped; with 10 frames, indices 2 to 9 follow.
            if (first == count) {
                PutLine(fd, "frame", pc);
                first = count > 2 ? 2 : count;
            }
            PutFrames(fd, frames + first, count - first);
            CopyMemoryMap(fd);
            ::close(fd);
        }
    }
    // End with the same signal, as if nothing had been installed.
    ::signal(ASignal, SIG_DFL);
    ::raise(ASignal);
}

void OnTerminate() {
    if (!GCrashing.exchange(true)) {
        // An uncaught exception is described through MakeErrorInfo; without one, a fixed
        // description and a stack captured here are used.
        TErrorInfo info;
        const std::exception_ptr error = std::current_exception();
        if (error) {
            info = MakeErrorInfo(error, TErrorOrigin::Terminate);
        } else {
            info.Origin = TErrorOrigin::Terminate;
            info.ClassName = QStringLiteral("std::terminate");
            info.Message = QStringLiteral("The program was ended without an active error");
            info.RawStack = CaptureStack(0);
        }
        WriteCrashFileForError(info);
        std::fprintf(stderr, "%s: %s: %s (ended; the report is offered at the next start)\n",
                     qPrintable(ReportFileAppName()), qPrintable(info.ClassName),
                     qPrintable(info.Message));
        std::fflush(stderr);
    }
    // The crash file is written: abort without writing another one.
    ::signal(SIGABRT, SIG_DFL);
    std::abort();
}

QString SignalName(int ASignal) {
    switch (ASignal) {
    case SIGSEGV:
        return QStringLiteral("SIGSEGV");
    case SIGBUS:
        return QStringLiteral("SIGBUS");
    case SIGILL:
        return QStringLiteral("SIGILL");
    case SIGFPE:
        return QStringLiteral("SIGFPE");
    case SIGABRT:
        return QStringLiteral("SIGABRT");
    }
    // Any other signal number is reported by its number.
    return QStringLiteral("signal %1").arg(ASignal);
}

// Class and message are each written as one "key value" line, and the reader splits on newlines,
// so an embedded line break would start a bogus key.
QString OneLine(const QString& AText) {
    QString text = AText;
    text.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '));
    return text;
}

} // namespace

void InstallCrashHandlers() {
    // Later calls only raise the count.
    if (GUseCount++ > 0) {
        return;
    }
    // The prefix is computed here, where Qt may be used; it is cut to 4095 bytes so GFilePrefix
    // always keeps a terminating zero.
    const QByteArray prefix = QFile::encodeName(EnsureReportFolder() + QLatin1Char('/') +
                                                ReportFileAppName() + QLatin1Char('-'));
    std::memset(GFilePrefix, 0, sizeof(GFilePrefix));
    std::memcpy(GFilePrefix, prefix.constData(),
                size_t(qMin<qsizetype>(prefix.size(), sizeof(GFilePrefix) - 1)));
    // The first backtrace loads the unwinder; done here, not inside a signal handler.
    void* warm[4];
    ::backtrace(warm, 4);
    // A stack overflow leaves no stack for the handler: give it one of its own.
    GAltStack.ss_size = size_t(SIGSTKSZ) < 65536 ? 65536 : size_t(SIGSTKSZ);
    GAltStack.ss_sp = std::malloc(GAltStack.ss_size);
    GAltStack.ss_flags = 0;
    if (GAltStack.ss_sp) {
        ::sigaltstack(&GAltStack, nullptr);
    }
    struct sigaction action {};
    action.sa_sigaction = &OnFatalSignal;
    // SA_RESETHAND reverts each signal to its default action when the handler is entered, and
    // SA_ONSTACK moves the handler onto the alternate stack.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (int i = 0; i < SignalCount; ++i) {
        ::sigaction(FatalSignals[i], &action, &GPrevious[i]);
    }
    GPreviousTerminate = std::set_terminate(&OnTerminate);
}

void UninstallCrashHandlers() {
    // An unmatched uninstall leaves the count at zero instead of wrapping; only the call that
    // brings it to zero restores anything.
    if (GUseCount == 0 || --GUseCount > 0) {
        return;
    }
    for (int i = 0; i < SignalCount; ++i) {
        ::sigaction(FatalSignals[i], &GPrevious[i], nullptr);
    }
    std::set_terminate(GPreviousTerminate);
    // The alternate stack is disabled before its memory is freed, so no later signal can land on
    // freed memory.
    if (GAltStack.ss_sp) {
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        ::sigaltstack(&off, nullptr);
        std::free(GAltStack.ss_sp);
        GAltStack.ss_sp = nullptr;
    }
}

void WriteCrashFileForError(const TErrorInfo& AInfo) {
    // Builds the prefix on demand, so this also works when the handlers were never installed.
    if (GFilePrefix[0] == 0) {
        const QByteArray prefix = QFile::encodeName(EnsureReportFolder() + QLatin1Char('/') +
                                                    ReportFileAppName() + QLatin1Char('-'));
        std::memcpy(GFilePrefix, prefix.constData(),
                    size_t(qMin<qsizetype>(prefix.size(), sizeof(GFilePrefix) - 1)));
    }
    const int fd = OpenCrashFile(AInfo.Time.isValid() ? AInfo.Time.toSecsSinceEpoch()
                                                      : QDateTime::currentSecsSinceEpoch());
    if (fd < 0) {
        return;
    }
    // Same layout as the signal path, but with class and message lines and no signal, pc or
    // register lines; ReadCrashFile therefore uses the address line as the error address.
    Put(fd, Magic);
    Put(fd, "time ");
    PutDec(fd, AInfo.Time.isValid() ? AInfo.Time.toSecsSinceEpoch()
                                    : QDateTime::currentSecsSinceEpoch());
    Put(fd, "\npid ");
    PutDec(fd, ::getpid());
    Put(fd, "\nclass ");
    Put(fd, OneLine(AInfo.ClassName).toUtf8().constData());
    Put(fd, "\nmessage ");
    Put(fd, OneLine(AInfo.Message).toUtf8().constData());
    Put(fd, "\n");
    PutLine(fd, "address", AInfo.Address);
    for (quintptr frame : AInfo.RawStack) {
        PutLine(fd, "frame", frame);
    }
    CopyMemoryMap(fd);
    ::close(fd);
}

QStringList PendingCrashFiles(const QString& AAppName) {
    const QDir folder(ReportFolder());
    QStringList out;
    // QDir::Time sorts newest first, and Reversed flips that, so the oldest crash is offered
    // first.
    for (const QFileInfo& f : folder.entryInfoList({AAppName + QStringLiteral("-*.crash")},
                                                   QDir::Files, QDir::Time | QDir::Reversed)) {
        out << f.absoluteFilePath();
    }
    return out;
}

bool ReadCrashFile(const QString& APath, TErrorInfo& AInfo) {
    QFile file(APath);
    if (!file.open(QIODevice::ReadOnly)) {
        return false;
    }
    const QByteArray content = file.readAll();
    if (!content.startsWith(Magic)) {
        return false;
    }
    // head holds the key lines; mid(mapsAt + 6) skips the six characters of "\nmaps\n".
    const qsizetype mapsAt = content.indexOf("\nmaps\n");
    const QByteArray head = mapsAt >= 0 ? content.left(mapsAt) : content;
    AInfo = TErrorInfo();
    AInfo.Origin = TErrorOrigin::EarlierCrash;
    AInfo.RawStackMap = mapsAt >= 0 ? content.mid(mapsAt + 6) : QByteArray();
    int signal = 0;
    quintptr faultAddress = 0;
    quintptr pc = 0;
    // Lines without a space, or that start with one, are skipped; a frame is kept only if its
    // value parsed as hex.
    for (const QByteArray& line : head.split('\n')) {
        const qsizetype space = line.indexOf(' ');
        if (space <= 0) {
            continue;
        }
        const QByteArray key = line.left(space);
        const QByteArray value = line.mid(space + 1);
        bool ok = false;
        // Only values with a 0x prefix parse; an address or pc written otherwise is read as 0.
        const quintptr hex = value.startsWith("0x") ? value.mid(2).toULongLong(&ok, 16) : 0;
        if (key == "signal") {
            signal = value.toInt();
        } else if (key == "time") {
            AInfo.Time = QDateTime::fromSecsSinceEpoch(value.toLongLong());
        } else if (key == "class") {
            AInfo.ClassName = QString::fromUtf8(value);
        } else if (key == "message") {
            AInfo.Message = QString::fromUtf8(value);
        } else if (key == "address") {
            faultAddress = hex;
        } else if (key == "pc") {
            pc = hex;
        } else if (key == "frame" && ok) {
            AInfo.RawStack << hex;
        } else if (key == "register") {
            const QList<QByteArray> parts = value.split(' ');
            if (parts.size() == 2) {
                AInfo.Registers << QString::fromLatin1(parts[0] + '=' + parts[1]);
            }
        }
    }
    // A signal line marks a file written by OnFatalSignal: class and message are rebuilt from the
    // signal, the error address becomes the pc, and the first frame is flagged as the exact
    // faulting instruction.
    if (signal != 0) {
        const QString name = SignalName(signal);
        AInfo.ClassName = QStringLiteral("Signal ") + name;
        AInfo.Message = QStringLiteral("The program ended with %1 (%2)")
                            .arg(name, QString::fromLocal8Bit(strsignal(signal)));
        if (signal == SIGSEGV || signal == SIGBUS) {
            // For example, a fault address of 0x10 appends " at address 0x10".
            AInfo.Message += QStringLiteral(" at address 0x%1").arg(faultAddress, 0, 16);
        }
        AInfo.Address = pc;
        AInfo.RawStackExactFirst = true;
    } else {
        AInfo.Address = faultAddress;
    }
    // Module is the path of the first mapping whose range contains Address.
    for (const TMemoryMapping& m : ParseMemoryMap(AInfo.RawStackMap)) {
        if (AInfo.Address >= m.Start && AInfo.Address < m.End) {
            AInfo.Module = m.Path;
            break;
        }
    }
    AInfo.Message += AInfo.Time.isValid()
                         ? QStringLiteral(" on %1.").arg(AInfo.Time.toString(Qt::ISODate))
                         : QStringLiteral(".");
    return true;
}

int OfferEarlierCrashReports(const QString& AAppName) {
    // An empty name means this program's own crash files.
    const QString app = AAppName.isEmpty() ? ReportFileAppName() : AAppName;
    // A file on offer stays claimed while its dialog runs the event loop.
    static QSet<QString> offering;
    int offered = 0;
    for (const QString& path : PendingCrashFiles(app)) {
        if (offering.contains(path)) {
            continue;
        }
        offering.insert(path);
        TErrorInfo info;
        if (ReadCrashFile(path, info)) {
            ReportError(std::move(info));
            ++offered;
        }
        // Sent, discarded or kept as an archive: the crash file has done its part.
        QFile::remove(path);
        offering.remove(path);
    }
    return offered;
}
