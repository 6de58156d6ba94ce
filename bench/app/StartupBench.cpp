// Start-up: the time from starting varrowby to its login dialog painted (on a demo agency
// server, in a logon session of its own, on the offscreen platform), against a bare Qt program
// that shows one window, as whole processes.
#include "../BenchSupport.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// The process's environment, which is copied into the children's environment with three variables
// replaced.
extern char** environ;

namespace {

// Made once. It holds a temporary folder with the demo server, a session folder and the handheld
// root, plus the environment the spawned programs get. The folder is removed when the static is
// destroyed at exit.
struct TSetup {
    QTemporaryDir Dir;
    QString Server;
    std::vector<std::string> Env;

    TSetup() {
        Server = Dir.filePath(QStringLiteral("server"));
        QProcess demo;
        demo.start(
            QStringLiteral(VARROWBY_BENCH_DB_TOOL),
            {QStringLiteral("demo"), Server, QStringLiteral("--hash-cost"), QStringLiteral("min")});
        // Waits up to 300,000 ms. The tool's result is not checked here, so a server that was not
        // made shows up as the probe's failure.
        demo.waitForFinished(300000);
        const QString session = Dir.filePath(QStringLiteral("session"));
        QDir().mkpath(session);
        // Sets owner-only access (0700), the permission Qt expects of XDG_RUNTIME_DIR.
        QFile::setPermissions(session, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                           QFileDevice::ExeOwner);
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            // rfind with position 0 tests for the prefix, so these three variables are dropped
            // here and set anew below, with no duplicates.
            if (entry.rfind("XDG_RUNTIME_DIR=", 0) != 0 &&
                entry.rfind("QT_QPA_PLATFORM=", 0) != 0 &&
                entry.rfind("VARROWBY_HANDHELD_ROOT=", 0) != 0) {
                Env.push_back(entry);
            }
        }
        Env.push_back("XDG_RUNTIME_DIR=" + session.toStdString());
        Env.push_back("QT_QPA_PLATFORM=offscreen");
        Env.push_back("VARROWBY_HANDHELD_ROOT=" +
                      Dir.filePath(QStringLiteral("handheld")).toStdString());
        // The program finds its configuration from its current folder.
        QDir::setCurrent(Server);
    }
};

TSetup& Setup() {
    static TSetup setup;
    return setup;
}

// Starts the program with the prepared environment, inheriting the current folder set in TSetup,
// and waits for it. Returns true only on a normal exit with status 0. Without an argument, argv
// ends after the program name. posix_spawn takes AProgram as a path, with no PATH search.
bool RunOnce(const char* AProgram, const char* AArgument = nullptr) {
    std::vector<char*> env;
    for (std::string& e : Setup().Env) {
        // The pointers stay valid because Env is not changed after TSetup.
        env.push_back(e.data());
    }
    env.push_back(nullptr);
    char* argv[] = {const_cast<char*>(AProgram), const_cast<char*>(AArgument), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, AProgram, nullptr, nullptr, argv, env.data()) != 0) {
        return false;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void BM_VarrowbyToLogin(benchmark::State& AState) {
    Setup();
    for (auto _ : AState) {
        if (!RunOnce(VARROWBY_BENCH_PROBE)) {
            AState.SkipWithError("the program did not reach its login dialog");
        }
    }
}
// Uses real time, since the child's work is not this process's CPU time; MinTime(3) repeats whole
// runs for at least three seconds.
BENCHMARK(BM_VarrowbyToLogin)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

void BM_BareQtWindow(benchmark::State& AState) {
    Setup();
    for (auto _ : AState) {
        if (!RunOnce(VARROWBY_BENCH_BARE)) {
            AState.SkipWithError("the bare window program failed");
        }
    }
}
BENCHMARK(BM_BareQtWindow)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

// The same window until its label's text is painted: the font set-up every real window pays.
void BM_BareQtWindowWithText(benchmark::State& AState) {
    Setup();
    for (auto _ : AState) {
        if (!RunOnce(VARROWBY_BENCH_BARE, "--text")) {
            AState.SkipWithError("the bare window program failed");
        }
    }
}
BENCHMARK(BM_BareQtWindowWithText)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

} // namespace

int main(int argc, char** argv) {
    return RunWithRatios(argc, argv,
                         {{"BM_VarrowbyToLogin", "BM_BareQtWindow"},
                          {"BM_VarrowbyToLogin", "BM_BareQtWindowWithText"}});
}
