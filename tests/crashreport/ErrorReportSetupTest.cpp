// The program's crash-report setup: custom fields, unreported classes, the options of every
// report and the way of sending read from ErrorReporting.ini.
#include "crashreport/ErrorReportSetup.h"

#include "dbframework/QvMSAccess.h"
#include "dbframework/WrenfoldCfg.h"
#include "platform/reporter/Reporter.h"
#include "platform/runtime/Exception.h"
#include "support/ScriptedDialogs.h"
#include "support/TestFiles.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

namespace {

// Its only use is in TheLockErrorIsLeftAloneButASubclassIsReported, where it shows that excluding
// a class does not exclude classes derived from it. The base is built with empty values and a null
// date.
class ELockErrorSubclass : public EQvDBLockError {
public:
    ELockErrorSubclass()
        : EQvDBLockError(QStringLiteral("locked"), {}, {}, {}, {}, {}, {}, QDateTime()) {}
};

// A program installed in a temporary folder beside its configuration folder, with the setup
// initialised for it and the reporter's defaults kept apart from other tests.
class ErrorReportSetupTest : public ::testing::Test {
protected:
    // The program lies under a Wrenfold.App folder, so the configuration search leads to the
    // sibling Wrenfold.Cfg folder where Wrenfold.ini is written. The hooks capture this, so a
    // later change to FProgram is seen by the next search. Initialization comes last because it
    // takes the report's application name from the program file.
    void SetUp() override {
        FProgram = Path("apps/Wrenfold.App/Evidence/varrowby");
        TConfigSearchPlaces places;
        places.ProgramFile = [this] { return FProgram; };
        places.CurrentDir = [this] { return Path("cwd"); };
        // The only disk is a root that holds no configuration file, so a test that moves the
        // program away finds nothing.
        places.MountTable = [this] {
            return QList<TMountEntry>{
                {QStringLiteral("/dev/vda1"), Path("root"), QStringLiteral("ext4")}};
        };
        SetConfigSearchPlaces(places);
        WriteTestFile(Path("apps/Wrenfold.Cfg/Wrenfold.ini"), "[DataProvider]\nConnStr=x\n");
        ErrorReportSetup::initialization();
    }
    // finalization balances the fixture's initialization. Tests that finalize early initialise
    // again before returning, so the use count ends even.
    void TearDown() override {
        ErrorReportSetup::finalization();
        ResetConfigSearchPlaces();
    }

    QString Path(const QString& ARelative) const { return FRoot.filePath(ARelative); }

    // Overwrites ErrorReporting.ini in the configuration folder with the [ErrorReporting] header
    // followed by the given lines.
    void Settings(const QByteArray& ABody) {
        WriteTestFile(Path("apps/Wrenfold.Cfg/ErrorReporting.ini"), "[ErrorReporting]\n" + ABody);
    }

    // The options ConfigureErrorReport gives a plain error, starting from options whose send
    // settings are recognisable.
    TReportOptions Configure() {
        // The SMTP and FTP start values show which send settings a method overwrites and which it
        // leaves alone, as method 9 in MethodsOfTheSettingsFile shows.
        TErrorInfo info = MakeErrorInfo(std::make_exception_ptr(Exception(QStringLiteral("x"))),
                                        TErrorOrigin::StandardNotify);
        info.Options.MailMode = TMailSendMode::SmtpServer;
        info.Options.MailTo = QStringLiteral("built-in@example.invalid");
        info.Options.UploadMode = TUploadSendMode::Ftp;
        info.Options.UploadUrl = QStringLiteral("ftp://built-in.invalid/");
        // handle starts false, so the expectation below proves ConfigureErrorReport turned it on.
        bool handle = false;
        ConfigureErrorReport(info, handle);
        EXPECT_TRUE(handle);
        return info.Options;
    }

    QTemporaryDir FRoot;
    QString FProgram;
};

QStringList CustomLines() {
    TErrorInfo info;
    // No expected result ever contains this stale line, which shows that AddCustomErrorFields
    // replaces the list rather than adding to it.
    QStringList lines{QStringLiteral("left over")};
    AddCustomErrorFields(info, lines);
    return lines;
}

} // namespace

TEST(CustomErrorInfo, OwnsOnlyTheListsItMade) {
    QStringList names, values;
    {
        // With lists passed in, the object writes into them without owning them, so what it set
        // outlives it.
        TQvCustomErrorInfo info(&names, &values);
        EXPECT_FALSE(info.OwnFieldLists());
        info.SetUserName(QStringLiteral("jdoe"));
    }
    EXPECT_EQ(names, QStringList{"QVUserName"});
    EXPECT_EQ(values, QStringList{"jdoe"});

    // A default-constructed object owns its own lists, which start empty.
    TQvCustomErrorInfo own;
    EXPECT_TRUE(own.OwnFieldLists());
    own.SetState(QStringLiteral("TX"));
    EXPECT_EQ(own.FieldNames(), QStringList{"QVState"});
    EXPECT_EQ(own.State(), "TX");
}

TEST(CustomErrorInfo, SetFieldValueTrimsThenCutsAndReplacesInPlace) {
    TQvCustomErrorInfo info;
    // The value is trimmed first and then cut to the given length: "  abc  " trims to "abc", which
    // cuts to "ab".
    info.SetFieldValue(QStringLiteral("X"), QStringLiteral("  abc  "), 2);
    EXPECT_EQ(info.FieldNames(), QStringList{"X"});
    EXPECT_EQ(info.FieldValues(), QStringList{"ab"});

    // A length of 0 means no cut, so the trimmed 10-character "long value" is kept whole.
    info.SetFieldValue(QStringLiteral("Y"), QStringLiteral("\t long value \r\n"), 0);
    // Setting a name that already exists replaces its value in place, so X keeps its first
    // position.
    info.SetFieldValue(QStringLiteral("X"), QStringLiteral("new"), 10);
    EXPECT_EQ(info.FieldNames(), (QStringList{"X", "Y"}));
    EXPECT_EQ(info.FieldValues(), (QStringList{"new", "long value"}));
}

TEST(CustomErrorInfo, GetFieldValueIsEmptyForMissingNamesAndShortValueLists) {
    QStringList names{"A", "B"};
    QStringList values{"1"};
    // These lists belong to the caller and differ in length: "B" has a name but no value.
    TQvCustomErrorInfo info(&names, &values);
    EXPECT_EQ(info.GetFieldValue("A"), "1");
    EXPECT_EQ(info.GetFieldValue("B"), "");
    EXPECT_EQ(info.GetFieldValue("C"), "");
    // A name without a value of its own is appended again rather than given another's value.
    info.SetFieldValue("B", "2", 0);
    EXPECT_EQ(names, (QStringList{"A", "B", "B"}));
    EXPECT_EQ(values, (QStringList{"1", "2"}));
}

TEST(CustomErrorInfo, PropertiesCutToTheirFieldLengths) {
    // Each row pairs a setter and a getter, through member pointers, with the field name and the
    // length that setter cuts to.
    struct TCase {
        void (TQvCustomErrorInfo::*Set)(const QString&);
        QString (TQvCustomErrorInfo::*Get)() const;
        const char* Name;
        int Length;
    };
    const TCase cases[] = {
        {&TQvCustomErrorInfo::SetPerNo, &TQvCustomErrorInfo::PerNo, "QVPerNo", 15},
        {&TQvCustomErrorInfo::SetUserName, &TQvCustomErrorInfo::UserName, "QVUserName", 20},
        {&TQvCustomErrorInfo::SetFullName, &TQvCustomErrorInfo::FullName, "QVFullName", 50},
        {&TQvCustomErrorInfo::SetAgencyName, &TQvCustomErrorInfo::AgencyName, "QVAgencyName", 50},
        {&TQvCustomErrorInfo::SetAgencyAbbrev, &TQvCustomErrorInfo::AgencyAbbrev, "QVAgencyAbbrev",
         4},
        {&TQvCustomErrorInfo::SetState, &TQvCustomErrorInfo::State, "QVState", 2},
    };
    TQvCustomErrorInfo info;
    for (const TCase& c : cases) {
        (info.*c.Set)(QString(80, QLatin1Char('z')));
        EXPECT_EQ((info.*c.Get)().size(), c.Length) << c.Name;
        EXPECT_EQ(info.GetFieldValue(QLatin1String(c.Name)).size(), c.Length) << c.Name;
    }
    // Each setter adds its field the first time it is used, so the names follow the order of the
    // rows.
    EXPECT_EQ(info.FieldNames(), (QStringList{"QVPerNo", "QVUserName", "QVFullName", "QVAgencyName",
                                              "QVAgencyAbbrev", "QVState"}));
}

TEST_F(ErrorReportSetupTest, BeforeAnyLoginTheReportNamesAnUnknownUserAndAgency) {
    // Before any user has logged in, the shared lists hold only these two placeholder fields.
    EXPECT_EQ(ErrorFieldNames(), (QStringList{"QVUserName", "QVAgencyName"}));
    EXPECT_EQ(ErrorFieldValues(), (QStringList{"UNKNOWN", "UNKNOWN"}));
    EXPECT_EQ(CustomLines(), (QStringList{"QVUserName=UNKNOWN", "QVAgencyName=UNKNOWN"}));
    // The application name is the program's file name, and no agency name is known yet.
    EXPECT_EQ(ErrorReportAppName(), "varrowby");
    EXPECT_TRUE(ErrorReportAgencyName().isEmpty());
}

TEST_F(ErrorReportSetupTest, AfterALoginTheSixFieldsAreReportedInOrderAndCut) {
    // The access data module fills the lists as the values come, without shortening.
    const QString fullName =
        QString(45, QLatin1Char('N')) + QString(5, QLatin1Char(' ')) + QStringLiteral("0123456789");
    // The names are given out of order and the values are too long. This shows that the report
    // lines follow a fixed order and that each field is trimmed and cut.
    ErrorFieldNames() = QStringList{"QVState",        "QVFullName", "QVPerNo",
                                    "QVAgencyAbbrev", "QVUserName", "QVAgencyName"};
    ErrorFieldValues() = QStringList{"TXX", fullName, " 12345 ", "ABCDE", "jdoe", "County"};
    // The full name is 45 N's, then 5 spaces, then 10 digits: 60 characters. Cut to 50, it ends in
    // the 5 spaces, which a trim after the cut removes, leaving 45 N's. " 12345 " trims to 5
    // digits, "ABCDE" cuts to 4 letters and "TXX" to 2.
    EXPECT_EQ(CustomLines(),
              (QStringList{"QVPerNo=12345", "QVUserName=jdoe",
                           "QVFullName=" + QString(45, QLatin1Char('N')), "QVAgencyName=County",
                           "QVAgencyAbbrev=ABCD", "QVState=TX"}));

    // A field missing from the lists, or without a value, adds no line.
    ErrorFieldNames() = QStringList{"QVPerNo", "QVUserName"};
    // QVUserName has a name but no value, so only the QVPerNo line remains.
    ErrorFieldValues() = QStringList{"7"};
    EXPECT_EQ(CustomLines(), QStringList{"QVPerNo=7"});
}

TEST_F(ErrorReportSetupTest, InitializationIsUseCounted) {
    // A second initialization raises a use count. The matching finalization below lowers it
    // without tearing anything down.
    ErrorReportSetup::initialization();
    CustomErrorInfo().SetUserName(QStringLiteral("jdoe"));
    ErrorReportSetup::finalization();
    // Still set up: the first initialization has not been released.
    EXPECT_EQ(CustomErrorInfo().UserName(), "jdoe");
    EXPECT_EQ(ErrorReportAppName(), "varrowby");
}

TEST_F(ErrorReportSetupTest, AppNameIsTheProgramFileNameUpToItsLastDot) {
    // Drops the fixture's use, so each initialization below starts afresh and reads the new
    // program path.
    ErrorReportSetup::finalization();
    // "my.tool.bin" shows that only the part after the last dot is dropped. A name with no dot is
    // kept whole.
    for (const auto& [file, name] :
         {std::pair{"/x/Varrowby.exe", "Varrowby"}, std::pair{"/x/my.tool.bin", "my.tool"},
          std::pair{"/x/varrowby", "varrowby"}}) {
        FProgram = QLatin1String(file);
        ErrorReportSetup::initialization();
        EXPECT_EQ(ErrorReportAppName(), QLatin1String(name));
        ErrorReportSetup::finalization();
    }
    // Restores the use that TearDown releases.
    ErrorReportSetup::initialization();
}

// Shown as a plain message each time it happens: the rule that reports an error once per run
// never hides what the user has to act on.
TEST_F(ErrorReportSetupTest, WhatTheUserCanPutRightIsNeverReportedAndAlwaysShown) {
    // ConfigureErrorReport refuses both classes by clearing handle, so neither is written into a
    // report.
    for (const std::exception_ptr& error :
         {std::make_exception_ptr(EUserError(QStringLiteral("Prepare again."))),
          std::make_exception_ptr(EConnectError(QStringLiteral("The server is down.")))}) {
        TErrorInfo refusal = MakeErrorInfo(error, TErrorOrigin::EventHandler);
        bool handle = true;
        ConfigureErrorReport(refusal, handle);
        EXPECT_FALSE(handle);
    }

    TScriptedDialogs dialogs;
    // The same user error reported twice is neither handled nor counted as a duplicate. The
    // scripted dialogs record a message box each time, showing the error's own text.
    for (int i = 0; i < 2; ++i) {
        const TReportOutcome outcome = ReportError(MakeErrorInfo(
            std::make_exception_ptr(EUserError(QStringLiteral("The handheld could not be read."))),
            TErrorOrigin::EventHandler));
        EXPECT_FALSE(outcome.Handled);
        EXPECT_FALSE(outcome.Duplicate);
    }
    ASSERT_EQ(dialogs.Shown.size(), 2);
    EXPECT_EQ(dialogs.Shown[1].Text, QStringLiteral("The handheld could not be read."));
}

TEST_F(ErrorReportSetupTest, TheLockErrorIsLeftAloneButASubclassIsReported) {
    // The class is registered twice, once by template and once by typeid. The refusal below holds
    // either way.
    AddUnreportedErrorClass<EQvDBLockError>();
    AddUnreportedErrorClass(typeid(EQvDBLockError));

    TErrorInfo lock =
        MakeErrorInfo(std::make_exception_ptr(EQvDBLockError(QStringLiteral("locked"), {}, {}, {},
                                                             {}, {}, {}, QDateTime())),
                      TErrorOrigin::EventHandler);
    // A marker value: had the options been filled before the refusal, this would read 30
    // afterwards.
    lock.Options.AutoCloseSecs = 7;
    bool handle = true;
    ConfigureErrorReport(lock, handle);
    EXPECT_FALSE(handle);
    EXPECT_EQ(lock.Options.AutoCloseSecs, 7); // no option set

    // The match is on the exact class, so a subclass of an excluded class is reported and gets the
    // usual options.
    TErrorInfo derived =
        MakeErrorInfo(std::make_exception_ptr(ELockErrorSubclass()), TErrorOrigin::EventHandler);
    handle = false;
    ConfigureErrorReport(derived, handle);
    EXPECT_TRUE(handle);
    EXPECT_EQ(derived.Options.AutoCloseSecs, 30);
}

TEST_F(ErrorReportSetupTest, EveryReportGetsTheProgramsOptions) {
    TErrorInfo info =
        MakeErrorInfo(std::make_exception_ptr(Exception("x")), TErrorOrigin::StandardNotify);
    TReportOptions& o = info.Options;
    // Start from the opposite of everything the setup sets.
    o.Items.reset();
    o.ShowSendProgress = o.DateInFileName = o.Screenshot = o.ScreenshotActiveWindowOnly = false;
    o.SendKeptReports = false;
    // Consent and screenshot start the other way round: the program must set them.
    o.SendWithoutAsking = o.AttachScreenshotChecked = true;
    o.ShowDetailsButton = o.DialogOnTop = o.ShowSendReportOption = false;
    o.ShowAttachScreenshotOption = o.NoDuplicateErrors = o.AskHowToReproduce = false;
    o.ModulesAndProcesses = o.CpuRegisters = o.FreezeDetection = false;
    // KeepReportFile starts on, so the check below shows that the setup turns it off.
    o.KeepReportFile = true;
    o.Dialog = TDialogKind::None;
    o.TerminateButton = TProgramAction::None;
    // These non-default start values show that the setup overwrites TerminateButtonFromError,
    // FloodAction and FreezeTimeoutSecs with its own values.
    o.TerminateButtonFromError = 9;
    o.FloodAction = TProgramAction::Terminate;
    o.FreezeTimeoutSecs = 1;

    bool handle = false;
    ConfigureErrorReport(info, handle);
    EXPECT_TRUE(handle);
    // The reset above cleared every item bit, so all() shows that the setup sets each one.
    EXPECT_TRUE(o.Items.all());
    for (bool flag :
         {o.ShowSendProgress, o.DateInFileName, o.Screenshot, o.ScreenshotActiveWindowOnly,
          o.SendKeptReports, o.ShowDetailsButton, o.DialogOnTop, o.ShowSendReportOption,
          o.ShowAttachScreenshotOption, o.NoDuplicateErrors, o.AskHowToReproduce,
          o.ModulesAndProcesses, o.CpuRegisters, o.FreezeDetection}) {
        EXPECT_TRUE(flag);
    }
    EXPECT_FALSE(o.KeepReportFile);
    // Nothing leaves without the user's Send, and the screenshot only when ticked.
    EXPECT_FALSE(o.SendWithoutAsking);
    EXPECT_FALSE(o.AttachScreenshotChecked);
    EXPECT_EQ(o.Dialog, TDialogKind::Detailed);
    EXPECT_EQ(o.TerminateButton, TProgramAction::Terminate);
    EXPECT_EQ(o.TerminateButtonFromError, 2);
    // AutoCloseSecs was not touched above, so the 30 comes from the setup.
    EXPECT_EQ(o.AutoCloseSecs, 30);
    EXPECT_EQ(o.FloodAction, TProgramAction::None);
    EXPECT_EQ(o.FreezeTimeoutSecs, 60);
    // The archive password is the built-in default: a GUID in braces with upper-case hex digits,
    // as the pattern checks.
    EXPECT_EQ(o.ArchivePassword, ErrorReportDefaults::ArchivePassword());
    EXPECT_TRUE(
        QRegularExpression("^\\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\}$")
            .match(o.ArchivePassword)
            .hasMatch());
}

TEST_F(ErrorReportSetupTest, WithoutTheSettingsFileReportsGoByHttpToTheReceiver) {
    // With no ErrorReporting.ini, the upload changes from the FTP start value to plain HTTP on
    // port 80, sent to the built-in receiver.
    const TReportOptions o = Configure();
    EXPECT_EQ(o.UploadMode, TUploadSendMode::Http);
    EXPECT_FALSE(o.UploadTls);
    EXPECT_EQ(o.UploadUrl, ErrorReportDefaults::ReceiverUrl());
    EXPECT_EQ(o.UploadPort, 80);
    EXPECT_TRUE(o.UploadUrl.endsWith("/Scripts/EurekaDispatcher.exe"));
    EXPECT_TRUE(o.UploadUrl.startsWith("http://"));
    // The e-mail settings stay as they were.
    EXPECT_EQ(o.MailMode, TMailSendMode::SmtpServer);
    EXPECT_EQ(o.MailTo, "built-in@example.invalid");
}

TEST_F(ErrorReportSetupTest, TheBuiltInEndpointsLeadNowhere) {
    // Every built-in address ends in the reserved .invalid domain, which never resolves, so a
    // report sent with the defaults reaches no real host.
    for (const QString& address :
         {ErrorReportDefaults::SupportMailbox(), ErrorReportDefaults::SenderAddress(),
          ErrorReportDefaults::MailServer(), QUrl(ErrorReportDefaults::ReceiverUrl()).host()}) {
        EXPECT_TRUE(address.endsWith(".invalid")) << qPrintable(address);
    }
}

TEST_F(ErrorReportSetupTest, MethodsOfTheSettingsFile) {
    // The default subject ends in the application name taken from the fixture's program file.
    const QString subject = QStringLiteral("Technical support from: varrowby");
    const QString body = QStringLiteral(
        "An untrapped exception occured, see attached log and screenshot for more details.");

    // Method 0 turns off both mail and upload and leaves no password loader, even when the file
    // holds passwords.
    Settings("Method=0\nSMTPPassword=x\nWebPassword=y\n");
    TReportOptions o = Configure();
    EXPECT_EQ(o.MailMode, TMailSendMode::None);
    EXPECT_EQ(o.UploadMode, TUploadSendMode::None);
    EXPECT_FALSE(o.LoadPasswords);

    // Method 1 hands the mail to the desktop mail program, with the destination from
    // EmailDestAddress and the default subject and body.
    Settings("Method=1\nEmailDestAddress=desk@agency.test\n");
    o = Configure();
    EXPECT_EQ(o.MailMode, TMailSendMode::MailProgram);
    EXPECT_EQ(o.UploadMode, TUploadSendMode::None);
    EXPECT_EQ(o.MailTo, "desk@agency.test");
    EXPECT_EQ(o.MailSubject, subject);
    EXPECT_EQ(o.MailBody, body);

    // Method 2 sends straight to the recipient's mail exchanger. SMTPFrom is read, MailTo stays
    // the built-in mailbox, and SMTPHost is not read.
    Settings("Method=2\nSMTPFrom=crash@agency.test\nSMTPHost=ignored\n");
    o = Configure();
    EXPECT_EQ(o.MailMode, TMailSendMode::DirectToMx);
    EXPECT_EQ(o.MailFrom, "crash@agency.test");
    EXPECT_EQ(o.MailTo, ErrorReportDefaults::SupportMailbox());
    EXPECT_EQ(o.SmtpHost, ""); // not read for this method

    // Method 3 with no keys falls back to the built-in server on port 25, no user and the built-in
    // sender. The loader exists but finds no password.
    Settings("Method=3\n");
    o = Configure();
    EXPECT_EQ(o.MailMode, TMailSendMode::SmtpServer);
    EXPECT_EQ(o.UploadMode, TUploadSendMode::None);
    EXPECT_EQ(o.SmtpHost, ErrorReportDefaults::MailServer());
    EXPECT_EQ(o.SmtpPort, 25);
    EXPECT_EQ(o.SmtpUser, "");
    o.LoadPasswords(o);
    EXPECT_EQ(o.SmtpPassword, "");
    EXPECT_EQ(o.MailFrom, ErrorReportDefaults::SenderAddress());
    EXPECT_EQ(o.MailSubject, subject);

    // Each key given for method 3 is taken as written, including a password that contains a space.
    Settings("Method=3\nSMTPHost=relay.agency.test\nSMTPPort=587\nSMTPUserID=u\n"
             "SMTPPassword=p w\nSubject=Crash\nMessage=See the archive.\n");
    o = Configure();
    EXPECT_EQ(o.SmtpHost, "relay.agency.test");
    EXPECT_EQ(o.SmtpPort, 587);
    EXPECT_EQ(o.SmtpUser, "u");
    // The password stays in the file until the reporter masks or sends the report.
    EXPECT_EQ(o.SmtpPassword, "");
    o.LoadPasswords(o);
    EXPECT_EQ(o.SmtpPassword, "p w");
    // The loader fills only the password that the method uses.
    EXPECT_EQ(o.UploadPassword, "");
    EXPECT_EQ(o.MailSubject, "Crash");
    EXPECT_EQ(o.MailBody, "See the archive.");

    // Method 4 uploads over plain HTTP to the URL key with WebUser as the user. The port defaults
    // to 80.
    Settings("Method=4\nURL=http://receiver.agency.test/in\nWebUser=w\nWebPassword=s\n");
    o = Configure();
    EXPECT_EQ(o.MailMode, TMailSendMode::None);
    EXPECT_EQ(o.UploadMode, TUploadSendMode::Http);
    EXPECT_FALSE(o.UploadTls);
    EXPECT_EQ(o.UploadUrl, "http://receiver.agency.test/in");
    EXPECT_EQ(o.UploadUser, "w");
    EXPECT_EQ(o.UploadPassword, "");
    o.LoadPasswords(o);
    EXPECT_EQ(o.UploadPassword, "s");
    EXPECT_EQ(o.SmtpPassword, "");
    EXPECT_EQ(o.UploadPort, 80);

    // Method 5 is HTTP with TLS: port 443 by default, and the built-in receiver when no URL is
    // given.
    Settings("Method=5\n");
    o = Configure();
    EXPECT_EQ(o.UploadMode, TUploadSendMode::Http);
    EXPECT_TRUE(o.UploadTls);
    EXPECT_EQ(o.UploadPort, 443);
    EXPECT_EQ(o.UploadUrl, ErrorReportDefaults::ReceiverUrl());

    // Method 6 is FTP, and WebPort overrides its default port of 21.
    Settings("Method=6\nWebPort=2121\n");
    o = Configure();
    EXPECT_EQ(o.UploadMode, TUploadSendMode::Ftp);
    EXPECT_EQ(o.UploadPort, 2121);
    Settings("Method=6\n");
    EXPECT_EQ(Configure().UploadPort, 21);

    // Any other method leaves the reporter's own send settings alone.
    Settings("Method=9\nURL=http://x.test/\n");
    o = Configure();
    EXPECT_EQ(o.MailMode, TMailSendMode::SmtpServer);
    EXPECT_EQ(o.UploadMode, TUploadSendMode::Ftp);
    EXPECT_EQ(o.UploadUrl, "ftp://built-in.invalid/");
}

TEST_F(ErrorReportSetupTest, OnlyASiteThatSaysSoSendsReportsWithoutAsking) {
    const struct {
        QByteArray Body;
        bool SendWithoutAsking;
    } cases[] = {
        {"Method=4\n", false},
        {"Method=4\nSendWithoutAsking=0\n", false},
        {"Method=4\nSendWithoutAsking=yes\n", false},
        {"Method=4\nSendWithoutAsking=1\n", true},
        {"Method=3\nsendwithoutasking = 1\n", true},
    };
    // Only the value 1 gives consent; 0 and "yes" do not. The key is matched without regard to
    // case, and spaces around the equals sign are allowed.
    for (const auto& c : cases) {
        Settings(c.Body);
        EXPECT_EQ(Configure().SendWithoutAsking, c.SendWithoutAsking) << c.Body.constData();
    }
    // Without the settings file no site said so.
    QFile::remove(Path("apps/Wrenfold.Cfg/ErrorReporting.ini"));
    EXPECT_FALSE(Configure().SendWithoutAsking);
}

TEST_F(ErrorReportSetupTest, ThePasswordsAreReadAnewWhenTheReporterNeedsThem) {
    // The password in the file read by ConfigureErrorReport differs from the one present when the
    // loader runs.
    Settings("Method=5\nURL=https://receiver.agency.test/in\nWebUser=w\nWebPassword=first\n");
    TReportOptions o = Configure();
    EXPECT_EQ(o.UploadPassword, "");
    ASSERT_TRUE(o.LoadPasswords);
    // Changing the file after configuring shows that the password is read when it is loaded, not
    // when the report is configured.
    Settings("Method=5\nURL=https://receiver.agency.test/in\nWebUser=w\nWebPassword=second\n");
    {
        // TLoadedPasswords fills the passwords for its lifetime and clears them again when it goes
        // out of scope.
        TLoadedPasswords passwords(o);
        EXPECT_EQ(o.UploadPassword, "second");
    }
    EXPECT_EQ(o.UploadPassword, "");
}

TEST_F(ErrorReportSetupTest, NumbersThatAreNoIntegersCountAsTheirDefaults) {
    // A method that is not an integer counts as method 4, the same HTTP upload used when the file
    // is missing.
    Settings("Method=HTTP\n");
    EXPECT_EQ(Configure().UploadMode, TUploadSendMode::Http); // method 4
    Settings("Method=3\nSMTPPort=smtp\n");
    EXPECT_EQ(Configure().SmtpPort, 25);
    // "8443x" is not read as 8443. A value with trailing characters is no integer and gives the
    // default of 443.
    Settings("Method=5\nWebPort=8443x\n");
    EXPECT_EQ(Configure().UploadPort, 443);
    // Hexadecimal with a 0x prefix is accepted: 0x3 is method 3 and 0x24b is 587.
    Settings("Method=0x3\nSMTPPort=0x24b\n");
    EXPECT_EQ(Configure().SmtpPort, 587);
}

TEST_F(ErrorReportSetupTest, TheSettingsFileIsReadAnewForEveryReport) {
    // The first report configures HTTP. The second, after the file changes, picks up FTP, so
    // nothing is kept between reports.
    Settings("Method=4\n");
    EXPECT_EQ(Configure().UploadMode, TUploadSendMode::Http);
    // ZipPassword replaces the archive password, and CAFile sets the certificate file.
    Settings("Method=6\nZipPassword={00000000-0000-0000-0000-000000000001}\nCAFile=/etc/ca.pem\n");
    const TReportOptions o = Configure();
    EXPECT_EQ(o.UploadMode, TUploadSendMode::Ftp);
    EXPECT_EQ(o.ArchivePassword, "{00000000-0000-0000-0000-000000000001}");
    EXPECT_EQ(o.CaFile, "/etc/ca.pem");
    // The settings file's name is matched without regard to case, like the configuration file.
    QFile::remove(Path("apps/Wrenfold.Cfg/ErrorReporting.ini"));
    WriteTestFile(Path("apps/Wrenfold.Cfg/ERRORREPORTING.INI"), "[ErrorReporting]\nMethod=0\n");
    EXPECT_EQ(Configure().UploadMode, TUploadSendMode::None);
}

TEST_F(ErrorReportSetupTest, TheReportFolderIsTheConfigurationFilesFolder) {
    // From the Evidence folder, the search follows the Wrenfold.App marker to the sibling
    // Wrenfold.Cfg folder. The folder is returned with a trailing slash.
    EXPECT_EQ(FindErrorReportFolder(Path("apps/Wrenfold.App/Evidence")),
              Path("apps/Wrenfold.Cfg/"));
    // A Tarnlink.ini in the folder itself takes precedence, and that folder is returned as passed
    // in.
    WriteTestFile(Path("apps/Wrenfold.App/Evidence/Tarnlink.ini"), "[DataProvider]\nConnStr=x\n");
    EXPECT_EQ(FindErrorReportFolder(Path("apps/Wrenfold.App/Evidence/")),
              Path("apps/Wrenfold.App/Evidence/"));
    // A folder with no marker and no configuration file makes the search fail with
    // EConfigFileError.
    try {
        FindErrorReportFolder(Path("elsewhere"));
        FAIL() << "no configuration file, yet found";
    } catch (const EConfigFileError& e) {
        EXPECT_EQ(e.Message(), "WRENFOLD.INI not found.");
    }
}

TEST_F(ErrorReportSetupTest, WithoutAConfigurationFileTheReportStillGoesOut) {
    // The program hook reads FProgram when it is called, so moving the program here makes the
    // configuration search inside ConfigureErrorReport fail.
    FProgram = Path("elsewhere/varrowby");
    TErrorInfo info =
        MakeErrorInfo(std::make_exception_ptr(Exception("x")), TErrorOrigin::StandardNotify);
    bool handle = false;
    EXPECT_THROW(ConfigureErrorReport(info, handle), EConfigFileError);
    // The options were set before the search failed; the reporter carries on with them.
    EXPECT_TRUE(handle);
    EXPECT_EQ(info.Options.AutoCloseSecs, 30);
}

TEST_F(ErrorReportSetupTest, TheHandlersRunFirstInTheReportersChains) {
    // The test's handlers are added while the setup is released, so they enter the chains before
    // the setup's own. The values they see show that the setup's handlers still run first.
    ErrorReportSetup::finalization();
    int seenAutoClose = -1;
    QStringList seenLines;
    const THandlerId notify = AddNotifyHandler(
        [&](TErrorInfo& AInfo, bool&) { seenAutoClose = AInfo.Options.AutoCloseSecs; });
    const THandlerId data =
        AddCustomDataHandler([&](TErrorInfo&, QStringList& ALines) { seenLines = ALines; });
    ErrorReportSetup::initialization();

    // No dialog is shown and the report goes to a temporary folder. The folder setting is reset
    // before the test's handlers are removed.
    SetDialogUse(TDialogUse::Never);
    QTemporaryDir reports;
    SetReportFolder(reports.path());
    StandardErrorNotify(std::make_exception_ptr(Exception("x")));
    SetReportFolder(QString());
    RemoveNotifyHandler(notify);
    RemoveCustomDataHandler(data);
    EXPECT_EQ(seenAutoClose, 30);
    EXPECT_EQ(seenLines, (QStringList{"QVUserName=UNKNOWN", "QVAgencyName=UNKNOWN"}));
}
