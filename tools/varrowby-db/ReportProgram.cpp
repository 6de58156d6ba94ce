/*
 * RunReportProgram looks for varrowby-db-report beside the running program, then in
 * ../lib/varrowby relative to it, and replaces the process with the first executable it finds,
 * passing its path as argv[0] and the given arguments after it. When execv succeeds nothing after
 * it runs, so a throw is reached only when the exec fails or neither place holds an executable.
 */
#include "ReportCommand.h"
#include "platform/runtime/Exception.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <vector>

int RunReportProgram(const QStringList& AArgs) {
    const QString folder = QCoreApplication::applicationDirPath();
    const QStringList places = {folder + QStringLiteral("/varrowby-db-report"),
                                folder + QStringLiteral("/../lib/varrowby/varrowby-db-report")};
    for (const QString& place : places) {
        if (!QFileInfo(place).isExecutable()) {
            continue;
        }
        // texts owns the bytes that argv points into, so it must outlive execv and must not grow
        // once argv is built.
        std::vector<QByteArray> texts = {QFile::encodeName(place)};
        for (const QString& arg : AArgs) {
            texts.push_back(arg.toLocal8Bit());
        }
        std::vector<char*> argv;
        for (QByteArray& text : texts) {
            argv.push_back(text.data());
        }
        argv.push_back(nullptr);
        // Buffered stdio output is lost when the process image is replaced, so it is written out
        // first.
        std::fflush(stdout);
        std::fflush(stderr);
        execv(argv[0], argv.data());
        throw Exception(QStringLiteral("Cannot start %1: %2")
                            .arg(place, QString::fromLocal8Bit(std::strerror(errno))));
    }
    throw Exception(QStringLiteral("The report program varrowby-db-report is missing (looked for "
                                   "%1 and %2)")
                        .arg(places[0], places[1]));
}
