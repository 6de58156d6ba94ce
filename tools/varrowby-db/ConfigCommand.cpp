/*
 * Implements the config command. It reads the program names and --program, optionally points the
 * configuration search at that program's real file, and loads the configuration through
 * TQvConfigInfo. It prints the settings with the connection string masked, then, for each program
 * name, resolves its connection string, help and log paths and tries a connection. The settings
 * are printed even when loading fails; in that case the exit status is 1 before any program is
 * tried. Otherwise it is 1 if any program's part failed.
 */
#include "ConfigCommand.h"

#include "Console.h"
#include "DbCommands.h"
#include "dbframework/QvConfigInfo.h"
#include "dbframework/QvSQLDatabase.h"
#include "platform/data/ConnectionString.h"
#include "platform/runtime/Exception.h"
#include "platform/runtime/IniFile.h"

#include <QFileInfo>

#include <memory>

namespace {

QString YesNo(bool AValue) {
    return AValue ? QStringLiteral("yes") : QStringLiteral("no");
}

// Marks an empty value so that it stands apart from a missing line in the output.
QString Shown(const QString& AValue) {
    return AValue.isEmpty() ? QStringLiteral("(empty)") : AValue;
}

} // namespace

int ConfigCommand(const QStringList& AArgs) {
    QStringList programs;
    QString programPath;
    for (qsizetype i = 0; i < AArgs.size(); ++i) {
        const QString& a = AArgs[i];
        if (a == QLatin1String("--program")) {
            if (i + 1 >= AArgs.size()) {
                throw EUsageError(QStringLiteral("--program needs a value"));
            }
            // The path is made absolute against the current folder before links are followed
            // below.
            programPath = QFileInfo(AArgs[++i]).absoluteFilePath();
        } else if (a.startsWith(QLatin1String("--program="))) {
            // 10 is the length of "--program=".
            programPath = QFileInfo(a.mid(10)).absoluteFilePath();
        } else if (a.startsWith(QLatin1String("--"))) {
            // Any other word starting with "--" is refused, so no program name can begin with
            // "--".
            throw EUsageError(QStringLiteral("unknown option %1").arg(a));
        } else {
            programs.append(a);
        }
    }
    if (!programPath.isEmpty()) {
        // Search as the program at that path would. A running program knows its file with
        // every link followed (an installed /usr/bin/varrowby is a link into its folder).
        const QString real = QFileInfo(programPath).canonicalFilePath();
        // canonicalFilePath is empty for a file that does not exist; the absolute path given is
        // then kept.
        if (!real.isEmpty()) {
            programPath = real;
        }
        TConfigSearchPlaces places;
        places.ProgramFile = [programPath] { return programPath; };
        // This must come before FindConfigFile below, so that the search uses this program file.
        SetConfigSearchPlaces(places);
    }
    if (programs.isEmpty()) {
        programs = {QStringLiteral("EVIDENCE"), QStringLiteral("EmpMast"),
                    QStringLiteral("UserAccess"), QStringLiteral("Cfg")};
    }

    // Read the file even when its connection string is missing, so its other settings show.
    TComponent owner;
    // EndLoading is reached only when SetWrenfoldIni does not throw; after a read error the
    // settings below are shown from whatever the object then holds.
    owner.BeginLoading();
    auto* info = new TQvConfigInfo(&owner);
    const QString file = TWrenfoldIni::FindConfigFile();
    info->SetOverrideIniFileName(true);
    QString readError;
    try {
        info->SetWrenfoldIni(file);
        owner.EndLoading();
    } catch (const EConfigFileError& e) {
        readError = e.Message();
    }
    // The UserAccess keys are read straight from the same file with the defaults passed here, so a
    // file without UseWindowsAuthentication prints "no".
    const TMemIniFile ini(file);
    const auto userAccess = [&](const char* AKey, bool ADefault) {
        return YesNo(ini.ReadBool(QStringLiteral("UserAccess"), QLatin1String(AKey), ADefault));
    };
    QString text;
    text += QStringLiteral("Configuration file: %1\n").arg(QFileInfo(file).absoluteFilePath());
    if (!programPath.isEmpty()) {
        text += QStringLiteral("  (as found by %1)\n").arg(programPath);
    }
    text += QStringLiteral("  Mobile installation: %1\n").arg(YesNo(info->IsMobile()));
    text += QStringLiteral("  [DataProvider] ConnStr: %1\n")
                .arg(Shown(MaskConnectionString(info->ConnectionString())));
    text += QStringLiteral("  [Paths] HelpPath: %1\n").arg(Shown(info->HelpFilePath()));
    text += QStringLiteral("  [Paths] LogPath: %1\n").arg(Shown(info->LogFilePath()));
    text += QStringLiteral("  [Paths] LibPath: %1 (expanded: %2)\n")
                .arg(Shown(info->LibPathUnexpanded()), info->LibPath());
    text += QStringLiteral("  [Paging] Enabled: %1\n").arg(YesNo(info->PagingEnabled()));
    text += QStringLiteral("  [Server] ServerKey: %1\n").arg(Shown(info->ServerKey()));
    text += QStringLiteral("  [UserAccess] AllowAllAgencyAccess: %1\n")
                .arg(userAccess("AllowAllAgencyAccess", true));
    text += QStringLiteral("  [UserAccess] UseWindowsAuthentication: %1\n")
                .arg(userAccess("UseWindowsAuthentication", false));
    text += QStringLiteral("  [UserAccess] PermissionCaching: %1\n")
                .arg(userAccess("PermissionCaching", true));
    Out(text);
    // The read error goes out only after the settings, so both show, and no connection is tried
    // with a configuration that failed to load.
    if (!readError.isEmpty()) {
        Err(readError + QLatin1Char('\n'));
        return 1;
    }

    int failures = 0;
    for (const QString& program : programs) {
        QString part = QStringLiteral("\nProgram %1\n").arg(program);
        try {
            // Each program has its own try block, so one failing program is counted and the rest
            // are still tried.
            const QString connectString = info->GetConnectString(program);
            QString shown = MaskConnectionString(connectString);
            if (connectString.isEmpty()) {
                QStringList listed;
                info->GetProgramList(listed);
                // An empty string has two causes, told apart by whether the program is listed at
                // all; the match ignores letter case, so "cfg" finds "Cfg".
                shown = listed.contains(program, Qt::CaseInsensitive)
                            ? QStringLiteral("(none: its connection library row has no ConnString)")
                            : QStringLiteral("(none: no connection library row)");
            }
            part += QStringLiteral("  Connection string: %1\n").arg(shown);
            part += QStringLiteral("  Help file: %1\n").arg(Shown(info->GetHelpPath(program)));
            part += QStringLiteral("  Log file: %1\n").arg(Shown(info->GetLogPath(program)));
            TQvSQLDatabase database;
            database.SetQvConfigInfo(info);
            database.SetProgramName(program);
            try {
                database.Connect();
            } catch (Exception& e) {
                // The program would try the string as SQL Server; the cause is the missing name.
                if (!connectString.isEmpty() &&
                    TConnectionParams::Parse(connectString).Provider().isEmpty()) {
                    e.SetMessage(QStringLiteral("The connection string names no Provider (as SQL "
                                                "Server: %1)")
                                     .arg(e.Message()));
                }
                throw;
            }
            part += QStringLiteral("  Connects: yes, to database %1\n").arg(database.Database());
        } catch (const Exception& e) {
            ++failures;
            // A server message of several lines joined by "\r\n" is indented under "Fails:" by
            // four spaces on each following line.
            part += QStringLiteral("  Fails: %1\n")
                        .arg(QString(e.Message())
                                 .replace(QStringLiteral("\r\n"), QStringLiteral("\n    ")));
        }
        Out(part);
    }
    return failures ? 1 : 0;
}
