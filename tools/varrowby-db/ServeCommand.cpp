/*
 * ServeCommand reads its own arguments (only --listen, in either form), checks that the folder
 * holds an embedded server's base database, blocks SIGINT and SIGTERM, and starts a TDS server
 * over the folder's embedded backend. It prints a client connection string and waits for one of
 * those signals before stopping the server. It refuses to serve beyond a loopback address while
 * the built-in fallback login still accepts its built-in password. SqlLoginCommand reads a
 * password twice without echo and stores it for a login; AddDemoSqlLogin stores the built-in one.
 * The password copies these functions hold are overwritten after use.
 */
#include "ServeCommand.h"

#include "Console.h"
#include "DbCommands.h"
#include "access/AccessSettings.h"
#include "platform/data/ConnectionString.h"
#include "platform/embedded/EmbeddedServer.h"
#include "platform/embedded/SqlLogins.h"
#include "platform/runtime/Exception.h"
#include "platform/tds/TdsEmbeddedBackend.h"
#include "platform/tds/TdsServer.h"

#include <QDateTime>
#include <QFileInfo>

#include <csignal>
#include <pthread.h>

namespace {

constexpr quint16 DefaultPort = 1433;

struct TListen {
    QString Host = QStringLiteral("127.0.0.1");
    quint16 Port = DefaultPort;
};

// "127.0.0.1:1433", "[::1]:1433", "0.0.0.0:0" (0: a free port).
TListen ParseListen(const QString& AText) {
    TListen listen;
    QString port;
    // Bracket form: "[::1]:1433" gives close 4, Host mid(1, 3) = "::1" and port "1433"; text
    // without "]:" is a usage error.
    if (AText.startsWith(QLatin1Char('['))) {
        const qsizetype close = AText.indexOf(QStringLiteral("]:"));
        if (close < 0) {
            throw EUsageError(QStringLiteral("--listen takes ADDRESS:PORT, [IPv6]:PORT"));
        }
        listen.Host = AText.mid(1, close - 1);
        port = AText.mid(close + 2);
    } else {
        const qsizetype colon = AText.lastIndexOf(QLatin1Char(':'));
        if (colon <= 0 || AText.indexOf(QLatin1Char(':')) != colon) {
            throw EUsageError(QStringLiteral("--listen takes ADDRESS:PORT, [IPv6]:PORT"));
        }
        listen.Host = AText.left(colon);
        port = AText.mid(colon + 1);
    }
    bool ok = false;
    const uint number = port.toUInt(&ok);
    // toUInt fails on an empty port, as in "host:", and on non-digits; values above 65535 are
    // refused before the narrowing cast.
    if (!ok || number > 65535) {
        throw EUsageError(QStringLiteral("--listen: %1 is not a port number").arg(port));
    }
    listen.Port = quint16(number);
    return listen;
}

QString ServerFolder(const QString& AFolder) {
    // A folder counts as a server only when its base database file exists; the absolute path is
    // returned for every later use.
    const QString folder = QFileInfo(AFolder).absoluteFilePath();
    if (!QFileInfo::exists(
            TEmbeddedServer::DatabaseFile(folder, TEmbeddedServer::BaseDatabase()))) {
        throw Exception(QStringLiteral("%1 is not an embedded agency server").arg(AFolder));
    }
    return folder;
}

QString ClientConnectionString(const QString& AHost, quint16 APort, const QString& ALogin) {
    TConnectionParams params;
    params.SetValue(QStringLiteral("Provider"), QStringLiteral("SQLOLEDB.1"));
    params.SetValue(QStringLiteral("Data Source"),
                    QStringLiteral("%1,%2")
                        .arg(AHost == QLatin1String("0.0.0.0") || AHost == QLatin1String("::")
                                 ? QStringLiteral("HOST")
                                 : AHost)
                        .arg(APort));
    params.SetValue(QStringLiteral("Initial Catalog"), QStringLiteral("EVIDENCE"));
    params.SetValue(QStringLiteral("User ID"), ALogin);
    params.SetValue(QStringLiteral("Password"), QStringLiteral("********"));
    return params.ToString();
}

bool AcceptsBuiltInLogin(const QString& AFolder) {
    // The byte copy of the built-in password is zeroed once the check is done, whatever its
    // result.
    QByteArray password = AccessSettings::DefaultFallbackSqlPassword().toUtf8();
    const bool accepted =
        CheckSqlLogin(AFolder, AccessSettings::DefaultFallbackSqlUserName(), password);
    password.fill('\0');
    return accepted;
}

} // namespace

void AddDemoSqlLogin(const QString& AFolder) {
    QByteArray password = AccessSettings::DefaultFallbackSqlPassword().toUtf8();
    SetSqlLogin(AFolder, AccessSettings::DefaultFallbackSqlUserName(), password);
    password.fill('\0');
}

QString DemoServeHint(const QString& AFolder) {
    return QStringLiteral(
               "To try the SQL Server path (Qt's ODBC driver, unixODBC, FreeTDS) on this machine:\n"
               "  varrowby-db serve %1\n"
               "serves it over TDS on 127.0.0.1 port 1433. The server knows the program's "
               "built-in\n"
               "fallback SQL login, %2 (section [UserAccess] of the configuration file); its\n"
               "password is the built-in one, so --ask-password below asks for it:\n"
               "  varrowby-db sql \"Provider=SQLOLEDB.1;Data Source=127.0.0.1,1433;Initial "
               "Catalog=EVIDENCE;User ID=%2\" \"SELECT TOP 10 EVPNO FROM EVP_PRP\" "
               "--ask-password\n")
        .arg(AFolder, AccessSettings::DefaultFallbackSqlUserName());
}

int ServeCommand(const QStringList& AArgs) {
    QStringList positional;
    QString listenText;
    for (qsizetype i = 0; i < AArgs.size(); ++i) {
        const QString& a = AArgs[i];
        if (a == QLatin1String("--listen")) {
            if (i + 1 >= AArgs.size()) {
                throw EUsageError(QStringLiteral("--listen needs a value"));
            }
            listenText = AArgs[++i];
        } else if (a.startsWith(QLatin1String("--listen="))) {
            listenText = a.mid(9);
        } else if (a.startsWith(QLatin1String("--"))) {
            throw EUsageError(QStringLiteral("unknown option %1").arg(a));
        } else {
            positional.append(a);
        }
    }
    // Exactly one folder is required, whatever options come with it.
    if (positional.size() != 1) {
        throw EUsageError(QStringLiteral("expected 1 argument(s), got %1").arg(positional.size()));
    }
    const TListen listen = listenText.isEmpty() ? TListen() : ParseListen(listenText);
    const QString folder = ServerFolder(positional[0]);

    // The server's threads inherit the blocked signals; this thread waits for them.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    // Blocking happens before the backend and server create their threads, so SIGINT and SIGTERM
    // reach only sigwait below and the server is stopped through Stop.
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);

    const std::unique_ptr<TTdsBackend> backend = EmbeddedTdsBackend(folder);
    TTdsServer server(*backend);
    server.Listen(listen.Host, listen.Port);
    if (!server.IsLoopback()) {
        // Beyond this machine the link carries logins and data in clear, and a password anyone
        // can read in the program would open the server to the network.
        if (AcceptsBuiltInLogin(folder)) {
            throw Exception(
                QStringLiteral("%1 still accepts the built-in login %2 with its built-in password. "
                               "Give it a password of its own (varrowby-db sql-login %3 %2) before "
                               "serving beyond this machine.")
                    .arg(positional[0], AccessSettings::DefaultFallbackSqlUserName(), folder));
        }
        Err(QStringLiteral("Warning: %1 is not a loopback address. TDS is served without "
                           "encryption: logins and data cross the network in clear.\n")
                .arg(listen.Host));
    }
    // Each log line gets a local timestamp and goes to standard error, keeping standard output for
    // the connection details; it is set before Start.
    server.SetLog([](const QString& ALine) {
        Err(QStringLiteral("%1 %2\n").arg(
            QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")), ALine));
    });
    server.Start();

    const QStringList logins = SqlLoginNames(folder);
    // The fallback login is shown when it exists (matched case-insensitively), otherwise the first
    // stored login, otherwise the placeholder LOGIN.
    const QString login =
        logins.contains(AccessSettings::DefaultFallbackSqlUserName(), Qt::CaseInsensitive)
            ? AccessSettings::DefaultFallbackSqlUserName()
            : logins.value(0, QStringLiteral("LOGIN"));
    QString text = QStringLiteral("Serving %1 over TDS 7.4 on %2 port %3 (not encrypted).\n")
                       .arg(folder, listen.Host)
                       .arg(server.Port());
    text += QStringLiteral("Connection string: %1\n")
                .arg(ClientConnectionString(listen.Host, server.Port(), login));
    if (logins.isEmpty()) {
        text += QStringLiteral("The server has no SQL login yet: add one with varrowby-db "
                               "sql-login %1 LOGIN.\n")
                    .arg(folder);
    }
    text += QStringLiteral("Stop with Ctrl-C.\n");
    Out(text);

    int signal = 0;
    // Returns once SIGINT or SIGTERM arrives.
    sigwait(&stop, &signal);
    server.Stop();
    Out(QStringLiteral("Stopped.\n"));
    return 0;
}

int SqlLoginCommand(const QStringList& AArgs) {
    if (AArgs.size() != 2) {
        throw EUsageError(QStringLiteral("expected 2 argument(s), got %1").arg(AArgs.size()));
    }
    const QString folder = ServerFolder(AArgs[0]);
    const QString login = AArgs[1];
    QString password = ReadSecretLine(QStringLiteral("Password for %1: ").arg(login));
    QString again = ReadSecretLine(QStringLiteral("Retype the password: "));
    // The two entries are compared before the retyped copy is wiped; on a mismatch or an empty
    // password the first copy is wiped too and nothing is stored.
    const bool same = password == again;
    again.fill(QLatin1Char(' '));
    if (!same || password.isEmpty()) {
        password.fill(QLatin1Char(' '));
        throw Exception(same ? QStringLiteral("The password is empty; nothing was changed")
                             : QStringLiteral("The passwords do not match; nothing was changed"));
    }
    QByteArray bytes = password.toUtf8();
    password.fill(QLatin1Char(' '));
    // The UTF-8 bytes are zeroed whether SetSqlLogin returns or throws.
    try {
        SetSqlLogin(folder, login, bytes);
    } catch (...) {
        bytes.fill('\0');
        throw;
    }
    bytes.fill('\0');
    Out(QStringLiteral("The SQL login %1 has been set.\n").arg(login));
    return 0;
}
