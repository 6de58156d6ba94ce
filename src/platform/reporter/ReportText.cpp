/*
 * Builds the plain-text report and the sentence that tells the user what a report holds.
 * TTextWriter appends titled sections and "label: value" lines, and skips each line whose report
 * item is switched off. ReportText walks the error, stack, window, computer, system and network
 * facts in a fixed order. It adds registers, custom lines, the user's description, notes and
 * module lists where they apply, then passes the whole text through MaskSecrets.
 * ReportContentsText reads the same item switches to describe in words the groups a report will
 * include.
 */
#include "platform/reporter/ReportText.h"

#include <QRegularExpression>

#include <algorithm>

namespace {

const QString Mask = QStringLiteral("********");

class TTextWriter {
public:
    // Keeps a reference to the items, which must outlive the writer.
    explicit TTextWriter(const TReportItems& AItems) : FItems(AItems) {}

    // Every section after the first is preceded by a blank line, and the title is underlined with
    // as many hyphens as it has characters, so "Error" gets "-----".
    void Section(const QString& ATitle) {
        if (!FText.isEmpty()) {
            FText += QLatin1Char('\n');
        }
        FText += ATitle + QLatin1Char('\n') + QString(ATitle.size(), QLatin1Char('-')) +
                 QLatin1Char('\n');
    }
    // The line is left out entirely when its item is off; an item that is on but has an empty
    // value still prints its label.
    void Line(TReportItem AItem, const char* ALabel, const QString& AValue) {
        if (FItems.test(AItem)) {
            Line(ALabel, AValue);
        }
    }
    void Line(const char* ALabel, const QString& AValue) {
        // The label and its colon are left-aligned and padded with spaces to 16 characters,
        // followed by a space and the value.
        FText += QStringLiteral("%1 %2\n")
                     .arg(QLatin1String(ALabel) + QLatin1Char(':'), -16)
                     .arg(AValue);
    }
    void Raw(const QString& ALine) { FText += ALine + QLatin1Char('\n'); }
    // Decides whether a section gets written at all: a group with every item off gets neither a
    // title nor lines.
    bool Any(std::initializer_list<TReportItem> AItems) const {
        return std::any_of(AItems.begin(), AItems.end(),
                           [this](TReportItem AItem) { return FItems.test(AItem); });
    }
    const QString& Text() const { return FText; }

private:
    const TReportItems& FItems;
    QString FText;
};

QString Hex(quintptr AValue) {
    // Zero-padded to 16 hex digits, so 0x1a4 becomes 0x00000000000001a4.
    return QStringLiteral("0x%1").arg(AValue, 16, 16, QLatin1Char('0'));
}

QString When(const QDateTime& ATime) {
    // An invalid time prints as an empty value.
    return ATime.isValid() ? ATime.toString(Qt::ISODateWithMs) : QString();
}

QString FrameText(int AIndex, const TStackFrame& AFrame) {
    QString text = QStringLiteral("#%1 %2").arg(AIndex, -3).arg(Hex(AFrame.Address));
    text += QLatin1Char(' ') + (AFrame.Function.isEmpty() ? QStringLiteral("??") : AFrame.Function);
    if (!AFrame.File.isEmpty()) {
        text += QStringLiteral(" at %1:%2").arg(AFrame.File).arg(AFrame.Line);
    }
    if (!AFrame.Module.isEmpty()) {
        text += QStringLiteral(" [%1]").arg(AFrame.Module);
    }
    return text;
}

} // namespace

QString OriginText(TErrorOrigin AOrigin) {
    switch (AOrigin) {
    case TErrorOrigin::EventHandler:
        return QStringLiteral("raised in an event handler");
    case TErrorOrigin::StandardNotify:
        return QStringLiteral("handed over by the program, which went on");
    case TErrorOrigin::Unhandled:
        return QStringLiteral("raised by work run from the event loop");
    case TErrorOrigin::Terminate:
        return QStringLiteral("ended the program (terminate)");
    case TErrorOrigin::Freeze:
        return QStringLiteral("the program stopped responding");
    case TErrorOrigin::EarlierCrash:
        return QStringLiteral("ended an earlier run of the program");
    }
    // Reached only for a value outside the listed cases, and gives empty text.
    return QString();
}

QString MaskSecrets(const QString& AText, const QStringList& ASecrets) {
    // name=value pairs whose name says it holds a secret, as in connection strings.
    static const QRegularExpression pairs(
        QStringLiteral(R"(((?:password|pwd|accesstoken)\s*=\s*)("[^"\n]*"|'[^'\n]*'|[^;\r\n]*))"),
        QRegularExpression::CaseInsensitiveOption);
    QString text = AText;
    // Group 1 keeps the name and "=", and the value is replaced. A quoted value ends at its
    // closing quote, otherwise at ";" or the line end, so "Server=x;Password=abc;User=y" becomes
    // "Server=x;Password=********;User=y".
    text.replace(pairs, QStringLiteral("\\1") + Mask);
    for (const QString& secret : ASecrets) {
        if (secret.isEmpty()) {
            continue;
        }
        // A short secret is masked only where it stands alone, so that it cannot mangle words.
        QString pattern = QRegularExpression::escape(secret);
        // Example: the secret "abc" is masked in "pw abc." but not inside "abcdef"; a secret of 8
        // or more characters is masked wherever it occurs.
        if (secret.size() < 8) {
            pattern = QStringLiteral("(?<![\\w])") + pattern + QStringLiteral("(?![\\w])");
        }
        // escape makes any regex characters in the secret match literally.
        text.replace(QRegularExpression(pattern), Mask);
    }
    return text;
}

QString ReportText(const TReportContent& AContent) {
    // AContent.Info must point to the error; it is dereferenced without a check.
    const TErrorInfo& info = *AContent.Info;
    const TReportOptions& o = info.Options;
    const TSystemFacts& s = AContent.System;
    TTextWriter w(o.Items);

    w.Section(QStringLiteral("Application"));
    w.Line(riAppName, "Name", s.AppName);
    w.Line(riAppVersion, "Version", s.AppVersion);
    w.Line(riAppStartTime, "Started", When(s.AppStartTime));
    w.Line(riAppCommandLine, "Command line", s.AppCommandLine);
    w.Line(riAppBuildDate, "Build date", When(s.AppBuildDate));

    w.Section(QStringLiteral("Error"));
    w.Line(riErrorTime, "Time", When(info.Time));
    w.Line(riErrorClass, "Class", info.ClassName);
    w.Line(riErrorMessage, "Message", info.Message);
    // An address of 0 prints as an empty value.
    w.Line(riErrorAddress, "Address", info.Address ? Hex(info.Address) : QString());
    w.Line(riErrorModule, "Module", info.Module);
    // Origin has no item switch and is always printed.
    w.Line("Origin", OriginText(info.Origin));

    w.Section(QStringLiteral("Stack trace"));
    // An empty trace still gets its section with a placeholder, so the reader can see that none
    // was recorded.
    if (info.StackTrace.isEmpty()) {
        w.Raw(QStringLiteral("(not recorded)"));
    }
    for (int i = 0; i < info.StackTrace.size(); ++i) {
        w.Raw(FrameText(i, info.StackTrace[i]));
    }

    if (w.Any({riWindowClass, riWindowTitle, riControlClass, riControlText})) {
        w.Section(QStringLiteral("Active window"));
        w.Line(riWindowClass, "Window class", AContent.Window.WindowClass);
        w.Line(riWindowTitle, "Window title", AContent.Window.WindowTitle);
        w.Line(riControlClass, "Control class", AContent.Window.ControlClass);
        w.Line(riControlText, "Control text", AContent.Window.ControlText);
    }

    if (w.Any({riComputerName, riUserName, riTotalMemory, riFreeMemory, riTotalDisk, riFreeDisk,
               riUptime, riProcessor, riDisplayMode})) {
        w.Section(QStringLiteral("Computer"));
        w.Line(riComputerName, "Name", s.ComputerName);
        w.Line(riUserName, "User", s.UserName);
        w.Line(riTotalMemory, "Total memory", s.TotalMemory);
        w.Line(riFreeMemory, "Free memory", s.FreeMemory);
        w.Line(riTotalDisk, "Total disk", s.TotalDisk);
        w.Line(riFreeDisk, "Free disk", s.FreeDisk);
        w.Line(riUptime, "Up time", s.Uptime);
        w.Line(riProcessor, "Processor", s.Processor);
        w.Line(riDisplayMode, "Display mode", AContent.DisplayMode);
    }

    if (w.Any({riOsType, riOsBuild, riOsUpdate, riOsLanguage})) {
        w.Section(QStringLiteral("Operating system"));
        w.Line(riOsType, "Type", s.OsType);
        w.Line(riOsBuild, "Build", s.OsBuild);
        w.Line(riOsUpdate, "Update", s.OsUpdate);
        w.Line(riOsLanguage, "Language", s.OsLanguage);
    }

    if (w.Any({riNetIp, riNetMask, riNetGateway, riNetDns1, riNetDns2, riNetDhcp})) {
        w.Section(QStringLiteral("Network"));
        w.Line(riNetIp, "IP address", s.NetIp);
        w.Line(riNetMask, "Subnet mask", s.NetMask);
        w.Line(riNetGateway, "Gateway", s.NetGateway);
        w.Line(riNetDns1, "DNS server 1", s.NetDns1);
        w.Line(riNetDns2, "DNS server 2", s.NetDns2);
        w.Line(riNetDhcp, "DHCP", s.NetDhcp);
    }

    // Registers depend on the option and on some having been recorded; no item switch applies to
    // them.
    if (o.CpuRegisters && !info.Registers.isEmpty()) {
        w.Section(QStringLiteral("CPU registers"));
        for (const QString& r : info.Registers) {
            w.Raw(r);
        }
    }

    // The custom data section is always written, even when there are no lines.
    w.Section(QStringLiteral("Custom data"));
    for (const QString& line : AContent.CustomLines) {
        w.Raw(line);
    }

    // Text that is only whitespace counts as nothing.
    if (!AContent.HowToReproduce.trimmed().isEmpty()) {
        w.Section(QStringLiteral("What the user was doing"));
        w.Raw(AContent.HowToReproduce.trimmed());
    }

    if (!info.HandlerFailures.isEmpty() || !AContent.Notes.isEmpty()) {
        w.Section(QStringLiteral("Reporter notes"));
        // Handler failures are listed before the content's notes.
        for (const QString& note : info.HandlerFailures + AContent.Notes) {
            w.Raw(note);
        }
    }

    // Modules and processes are two sections controlled by one option.
    if (o.ModulesAndProcesses) {
        w.Section(QStringLiteral("Modules"));
        for (const QString& m : AContent.Modules) {
            w.Raw(m);
        }
        w.Section(QStringLiteral("Processes"));
        for (const QString& p : AContent.Processes) {
            w.Raw(p);
        }
    }
    // Masking runs last, over the assembled text, so every section is covered, the custom lines
    // and the user's text included. Both the options' passwords and the content's own secrets are
    // applied.
    return MaskSecrets(w.Text(), o.Secrets() + AContent.Secrets);
}

QString ReportContentsText(const TReportOptions& AOptions, const QStringList& ACustomLines,
                           bool AScreenshotOffered) {
    const TReportItems& items = AOptions.Items;
    const auto any = [&](std::initializer_list<TReportItem> AItems) {
        return std::any_of(AItems.begin(), AItems.end(),
                           [&](TReportItem AItem) { return items.test(AItem); });
    };
    // This part is always present, so the list is never empty when takeLast runs.
    QStringList parts{QStringLiteral("the error and where in the program it happened")};
    if (any({riWindowClass, riWindowTitle, riControlClass, riControlText})) {
        parts << QStringLiteral("the active window's title and the control in use");
    }
    if (any({riComputerName, riUserName})) {
        parts << QStringLiteral("this computer's name and your user account");
    }
    if (any({riTotalMemory, riFreeMemory, riTotalDisk, riFreeDisk, riUptime, riProcessor,
             riDisplayMode, riOsType, riOsBuild, riOsUpdate, riOsLanguage})) {
        parts << QStringLiteral("its memory, disks, display and operating system");
    }
    if (any({riNetIp, riNetMask, riNetGateway, riNetDns1, riNetDns2, riNetDhcp})) {
        parts << QStringLiteral("its network addresses");
    }
    if (AOptions.ModulesAndProcesses) {
        parts << QStringLiteral("the libraries loaded and the programs running under your account");
    }
    QStringList fields;
    for (const QString& line : ACustomLines) {
        // A field name is the trimmed text before the first "=", or the whole line when there is
        // no "="; a repeated name is listed once, in the order first seen.
        const QString name = line.section(QLatin1Char('='), 0, 0).trimmed();
        if (!name.isEmpty() && !fields.contains(name)) {
            fields << name;
        }
    }
    if (!fields.isEmpty()) {
        parts << QStringLiteral("the program's fields %1").arg(fields.join(QStringLiteral(", ")));
    }
    if (AOptions.AskHowToReproduce) {
        parts << QStringLiteral("what you write below");
    }
    if (AScreenshotOffered) {
        parts << QStringLiteral("a picture of the window, only if you tick Attach screenshot");
    }
    // The last part is joined with "; and " and the others with "; ". Example: parts A, B, C give
    // "The report holds A; B; and C.", and a single part A gives "The report holds A."
    const QString last = parts.takeLast();
    return QStringLiteral("The report holds %1%2%3.")
        .arg(parts.join(QStringLiteral("; ")),
             parts.isEmpty() ? QString() : QStringLiteral("; and "), last);
}
