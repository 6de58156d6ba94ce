#pragma once

#include "platform/reporter/ReportOptions.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

// Sends one report archive the ways the options say: by e-mail (the user's mail program,
// directly to the recipient domain's mail exchanger, or through an SMTP server) and by upload
// (HTTP, HTTPS, FTP). The network senders run on libcurl and block; run them off the GUI
// thread.

struct TReportPackage {
    QByteArray Archive;
    QString FileName; // the archive's name, without folder
    QString KeptPath; // the archive in the report folder, when it is kept there
    QString AppName;
    QString AppVersion;
    QString Summary; // "class: message", secrets masked
};

struct TSendResult {
    bool Ok = true;
    bool Attempted = false; // some way of sending was configured
    QStringList Errors;     // one line per failed way, secrets masked
};

TSendResult SendReport(const TReportOptions& AOptions, const TReportPackage& APackage);

// One way of sending, for tests and tools. Each raises Exception with a readable reason.
void SendByMailProgram(const TReportOptions& AOptions, const TReportPackage& APackage);
void SendDirectToMx(const TReportOptions& AOptions, const TReportPackage& APackage);
void SendBySmtpServer(const TReportOptions& AOptions, const TReportPackage& APackage);
void SendByHttp(const TReportOptions& AOptions, const TReportPackage& APackage);
void SendByFtp(const TReportOptions& AOptions, const TReportPackage& APackage);

// A mail exchanger of a domain.
struct TMailHost {
    QString Host;
    int Port = 25;
};

// Looks up the mail exchangers of a domain, best first. The default asks DNS for MX records
// (falling back to the domain itself when it has none); tests point it at a loopback server.
using TMxLookup = std::function<QList<TMailHost>(const QString& ADomain)>;
TMxLookup SetMxLookup(TMxLookup ALookup);

// The program that opens the user's mail program ("xdg-email"); tests put a stand-in there.
QString SetMailProgram(const QString& AProgram);
