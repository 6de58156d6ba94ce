// varrowby-db serve and sql-login as a user runs them: the demo server reached through Qt's
// ODBC driver, unixODBC and FreeTDS, and the refusals that keep it from the network.

#include "access/dmAccess.h"
#include "agencydb/AgencyServer.h"
#include "platform/data/OdbcDriver.h"
#include "platform/runtime/Exception.h"
#include "support/OdbcSetup.h"

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

namespace {

// A running "varrowby-db serve": started, its port read from what it prints.
class TServe {
public:
    // Reads standard output until the banner's closing line arrives, the process stops, or 30
    // seconds pass without output. Only then is the whole text searched for the port.
    explicit TServe(const QStringList& AArgs) {
        FProcess.start(QStringLiteral(VARROWBY_DB), QStringList{QStringLiteral("serve")} + AArgs);
        FProcess.waitForStarted();
        while (!FOut.contains(QStringLiteral("Stop with Ctrl-C.\n")) &&
               FProcess.state() == QProcess::Running && FProcess.waitForReadyRead(30000)) {
            FOut += QString::fromLocal8Bit(FProcess.readAllStandardOutput());
        }
        const QRegularExpressionMatch m =
            QRegularExpression(QStringLiteral("Data Source=[^,;]*,(\\d+);")).match(FOut);
        FPort = m.captured(1).toInt();
    }
    // A server the test did not interrupt is killed, so no process outlives the test.
    ~TServe() {
        if (FProcess.state() == QProcess::Running) {
            FProcess.kill();
            FProcess.waitForFinished();
        }
    }
    int Port() const { return FPort; }
    const QString& Out() const { return FOut; }
    // Interrupts it as Ctrl-C does; its exit code.
    int Interrupt() {
        ::kill(pid_t(FProcess.processId()), SIGINT);
        // Waits for the exit that SIGINT asks for, then collects the last output, such as the
        // closing "Stopped." line.
        FProcess.waitForFinished(30000);
        FOut += QString::fromLocal8Bit(FProcess.readAllStandardOutput());
        FErr += QString::fromLocal8Bit(FProcess.readAllStandardError());
        // Gives -1 when the process did not exit normally, for example when it died of the signal.
        return FProcess.exitStatus() == QProcess::NormalExit ? FProcess.exitCode() : -1;
    }
    // Adds what has reached standard error since the last read to what was collected before.
    QString Err() {
        FErr += QString::fromLocal8Bit(FProcess.readAllStandardError());
        return FErr;
    }

private:
    QProcess FProcess;
    QString FOut;
    QString FErr;
    int FPort = 0;
};

// Runs varrowby-db with AArgs and writes AInput to its standard input. It then closes that input,
// so a command reading lines sees the end after the last one. It waits up to two minutes for the
// exit and gives -1 when the process did not exit normally.
int RunTool(const QStringList& AArgs, const QByteArray& AInput, QString* AErr = nullptr) {
    QProcess p;
    p.start(QStringLiteral(VARROWBY_DB), AArgs);
    p.waitForStarted();
    p.write(AInput);
    p.closeWriteChannel();
    p.waitForFinished(120000);
    if (AErr) {
        *AErr = QString::fromLocal8Bit(p.readAllStandardError());
    }
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

QString Agency(int APort, const QString& AUser, const QString& APassword) {
    return QStringLiteral("Provider=SQLOLEDB.1;Data Source=127.0.0.1,%1;Initial Catalog=EVIDENCE;"
                          "User ID=%2;Password=%3")
        .arg(APort)
        .arg(AUser, APassword);
}

class ServeTest : public ::testing::Test {
protected:
    // Each test starts from a demo server of 30 items built in Folder. It uses the minimal hash
    // cost, which the tool allows only for demo servers.
    void SetUp() override {
        RegisterAgencyServer();
        RegisterFreeTdsForTests();
        ASSERT_EQ(RunTool({QStringLiteral("demo"), Folder, QStringLiteral("--items=30"),
                           QStringLiteral("--hash-cost=min")},
                          {}),
                  0);
    }
    QTemporaryDir Dir;
    // A child of Dir that does not exist yet; the demo command in SetUp creates it.
    QString Folder = QDir(Dir.path()).filePath(QStringLiteral("agency"));
};

} // namespace

TEST_F(ServeTest, TheDemoServerAnswersTheBuiltInLoginThroughOdbc) {
    // Listening on port 0 lets the server choose its port; TServe reads it back from the banner.
    TServe serve({Folder, QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0")});
    ASSERT_GT(serve.Port(), 0) << serve.Out().toStdString();
    // It names the login and hides the password.
    EXPECT_TRUE(serve.Out().contains(QStringLiteral("User ID=%1;Password=********")
                                         .arg(AccessSettings::DefaultFallbackSqlUserName())));
    // The built-in password appears nowhere in the banner, masked or not.
    EXPECT_FALSE(serve.Out().contains(AccessSettings::DefaultFallbackSqlPassword()));
    TOdbcDriver driver;
    driver.Open(
        TConnectionParams::Parse(Agency(serve.Port(), AccessSettings::DefaultFallbackSqlUserName(),
                                        AccessSettings::DefaultFallbackSqlPassword())));
    const TExecResult r = driver.Execute(QStringLiteral("SELECT COUNT(*) FROM EVP_PRP"), {});
    // 30 matches the --items=30 of SetUp.
    EXPECT_EQ(r.ResultSet.Rows.at(0).at(0).toInt(), 30);
    driver.Close();
    // SIGINT is how the server is meant to stop: exit code 0 and a closing line.
    EXPECT_EQ(serve.Interrupt(), 0);
    EXPECT_TRUE(serve.Out().endsWith(QStringLiteral("Stopped.\n")));
    EXPECT_FALSE(serve.Err().contains(AccessSettings::DefaultFallbackSqlPassword()));
}

// Beyond loopback, serve is refused while the built-in login keeps its built-in password.
// sql-login reads a new password twice from standard input. After that, serve starts with a
// warning and takes only the new password.
TEST_F(ServeTest, BeyondLoopbackOnlyWithAPasswordOfItsOwnAndAWarning) {
    QString err;
    EXPECT_EQ(
        RunTool({QStringLiteral("serve"), Folder, QStringLiteral("--listen=0.0.0.0:0")}, {}, &err),
        1);
    EXPECT_TRUE(err.contains(QStringLiteral("still accepts the built-in login")))
        << err.toStdString();

    // Two different lines on input are refused with exit code 1, and nothing is set.
    EXPECT_EQ(
        RunTool({QStringLiteral("sql-login"), Folder, AccessSettings::DefaultFallbackSqlUserName()},
                "Own-Pass-77\nOther\n", &err),
        1);
    EXPECT_TRUE(err.contains(QStringLiteral("do not match")));
    EXPECT_EQ(
        RunTool({QStringLiteral("sql-login"), Folder, AccessSettings::DefaultFallbackSqlUserName()},
                "Own-Pass-77\nOwn-Pass-77\n", &err),
        0)
        << err.toStdString();

    TServe serve({Folder, QStringLiteral("--listen"), QStringLiteral("0.0.0.0:0")});
    ASSERT_GT(serve.Port(), 0) << serve.Out().toStdString();
    EXPECT_TRUE(serve.Err().contains(QStringLiteral("not a loopback address")));
    TOdbcDriver driver;
    // The built-in password no longer logs in over ODBC.
    EXPECT_THROW(driver.Open(TConnectionParams::Parse(
                     Agency(serve.Port(), AccessSettings::DefaultFallbackSqlUserName(),
                            AccessSettings::DefaultFallbackSqlPassword()))),
                 EDatabaseError);
    driver.Open(
        TConnectionParams::Parse(Agency(serve.Port(), AccessSettings::DefaultFallbackSqlUserName(),
                                        QStringLiteral("Own-Pass-77"))));
    EXPECT_TRUE(driver.IsOpen());
    driver.Close();
    EXPECT_EQ(serve.Interrupt(), 0);
}

TEST_F(ServeTest, CommandLineMistakes) {
    QString err;
    // Exit code 2 marks a mistake on the command line. 1 marks a well-formed command that fails,
    // such as a folder that is not a server.
    EXPECT_EQ(
        RunTool({QStringLiteral("serve"), Folder, QStringLiteral("--listen=nowhere")}, {}, &err),
        2);
    EXPECT_TRUE(err.contains(QStringLiteral("--listen takes ADDRESS:PORT")));
    EXPECT_EQ(RunTool({QStringLiteral("serve"), Dir.path()}, {}, &err), 1);
    EXPECT_TRUE(err.contains(QStringLiteral("is not an embedded agency server")));
    EXPECT_EQ(RunTool({QStringLiteral("serve")}, {}, &err), 2);
    // 99999 is above 65535, the largest port number, so it is a usage error.
    EXPECT_EQ(RunTool({QStringLiteral("serve"), Folder, QStringLiteral("--listen=127.0.0.1:99999")},
                      {}, &err),
              2);
}
