// Reading the configuration file, the guarded setters, the overlay and LibPath.
#include "dbframework/WrenfoldCfg.h"

#include "platform/runtime/Exception.h"
#include "support/ScriptedDialogs.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

namespace {

// Fixture that points the config file search at a temporary tree: a program file inside it, a
// current directory inside it, and no mount entries. With these places the search finds IniPath,
// as ReadsEverySetting checks.
class ConfigFile : public ::testing::Test {
protected:
    void SetUp() override {
        TConfigSearchPlaces places;
        places.ProgramFile = [this] {
            return FRoot.filePath("opt/Wrenfold.App/Evidence/varrowby");
        };
        places.CurrentDir = [this] { return FRoot.filePath("cwd"); };
        places.MountTable = [] { return QList<TMountEntry>{}; };
        SetConfigSearchPlaces(places);
    }
    // Restores the default search places so later suites are not affected.
    void TearDown() override { ResetConfigSearchPlaces(); }

    QString IniPath() const { return FRoot.filePath("opt/Wrenfold.Cfg/Wrenfold.ini"); }
    void WriteIni(const QByteArray& AContent) { WriteTestFile(IniPath(), AContent); }

    // The temporary tree is removed when the fixture is destroyed.
    QTemporaryDir FRoot;
};

// Every setting, written with CRLF line endings; the Enabled value 0x10 reads as true.
const QByteArray FullIni = "[DataProvider]\r\n"
                           "ConnStr=Provider=SQLOLEDB.1;Integrated Security=SSPI;Initial "
                           "Catalog=Main;Data Source=S1\r\n"
                           "[Paths]\r\nHelpPath=h.chm\r\nLogPath=/var/log/x\r\nLibPath=lib\r\n"
                           "[Paging]\r\nEnabled=0x10\r\n"
                           "[Server]\r\nServerKey=K-1\r\n";

// A connection library that answers every program from a table.
class TTableConfigInfo : public TQvCustomConfigInfo {
public:
    using TQvCustomConfigInfo::TQvCustomConfigInfo;
    // Records every query as "program.value" in Asked. INITIAL gets back the default it was
    // handed, EVIDENCE's ConnString gets a fixed string, and anything else gets an empty one.
    QString GetProgramValue(const QString& AProgram, const QString& AValueName,
                            const QString& ADefault) override {
        Asked.append(AProgram + QLatin1Char('.') + AValueName);
        if (AProgram == QLatin1String("INITIAL")) {
            return ADefault;
        }
        return AProgram == QLatin1String("EVIDENCE") && AValueName == QLatin1String("ConnString")
                   ? QStringLiteral("Provider=SQLOLEDB.1;Data Source=S2;Initial Catalog=EVIDENCE")
                   : QString();
    }
    void GetProgramList(QStringList& AList) override { AList = {"EVIDENCE"}; }
    QStringList Asked;
};

} // namespace

TEST_F(ConfigFile, ReadsEverySetting) {
    WriteIni(FullIni);
    TWrenfoldIni ini;
    // The search found the file next to the program's tree.
    EXPECT_EQ(ini.WrenfoldIni(), IniPath());
    EXPECT_EQ(ini.ConnectionString(), QStringLiteral("Provider=SQLOLEDB.1;Integrated Security=SSPI;"
                                                     "Initial Catalog=Main;Data Source=S1"));
    EXPECT_EQ(ini.HelpFilePath(), QStringLiteral("h.chm"));
    EXPECT_EQ(ini.LogFilePath(), QStringLiteral("/var/log/x"));
    EXPECT_EQ(ini.LibPathUnexpanded(), QStringLiteral("lib"));
    // The relative LibPath is resolved against the ini file's directory.
    EXPECT_EQ(ini.LibPath(), FRoot.filePath("opt/Wrenfold.Cfg/lib"));
    EXPECT_TRUE(ini.PagingEnabled());
    EXPECT_EQ(ini.ServerKey(), QStringLiteral("K-1"));
    EXPECT_FALSE(ini.IsMobile());
}

TEST_F(ConfigFile, MissingConnectionStringFailsAfterStoringTheRest) {
    // Three files without a usable connection string: the section missing, the value empty, or a
    // UTF-8 BOM with CRLF and no section.
    for (const QByteArray& content :
         {QByteArray("[Paths]\nHelpPath=h\n[Paging]\nEnabled=1\n"),
          QByteArray("[Paths]\nHelpPath=h\n[Paging]\nEnabled=1\n[DataProvider]\nConnStr=\n"),
          QByteArray("\xEF\xBB\xBF[Paths]\r\nHelpPath=h\r\n[Paging]\r\nEnabled=1\r\n")}) {
        WriteIni(content);
        TComponent owner;
        // While the owner is loading, construction does not fail. The error comes out of
        // EndLoading, after the other settings have been stored.
        owner.BeginLoading();
        auto* ini = new TWrenfoldIni(&owner);
        try {
            owner.EndLoading();
            FAIL() << "no error";
        } catch (const EConfigFileError& e) {
            EXPECT_EQ(e.Message(), QStringLiteral("Database connection information not found in ") +
                                       IniPath() + QStringLiteral(" (DataProvider.ConnStr)"));
        }
        EXPECT_EQ(ini->HelpFilePath(), QStringLiteral("h"));
        EXPECT_TRUE(ini->PagingEnabled());
        EXPECT_EQ(ini->WrenfoldIni(), IniPath());
    }
}

TEST_F(ConfigFile, EmptyOrBinaryFileGivesTheMissingConnectionError) {
    QByteArray binary(2048, '\0');
    for (int i = 0; i < binary.size(); ++i) {
        // A fixed, non-text pattern of 2048 bytes.
        binary[i] = char((i * 37 + 11) & 0xFF);
    }
    for (const QByteArray& content : {QByteArray(), binary}) {
        WriteIni(content);
        // Outside loading, the constructor itself throws.
        EXPECT_THROW(TWrenfoldIni{}, EConfigFileError);
    }
}

TEST_F(ConfigFile, GuardedSettersNameTheirProperty) {
    WriteIni(FullIni);
    TWrenfoldIni ini;
    // While OverrideSettings is false, each setter must throw a message naming its property and
    // must leave the value from the file in place.
    const std::pair<const char*, std::function<void()>> setters[] = {
        {"ConnectionString", [&] { ini.SetConnectionString("x"); }},
        {"HelpFilePath", [&] { ini.SetHelpFilePath("x"); }},
        {"IsMobile", [&] { ini.SetIsMobile(true); }},
        {"LogFilePath", [&] { ini.SetLogFilePath("x"); }},
        {"PagingEnabled", [&] { ini.SetPagingEnabled(false); }},
        {"ServerKey", [&] { ini.SetServerKey("x"); }},
        {"LibPathUnexpanded", [&] { ini.SetLibPathUnexpanded("x"); }},
    };
    for (const auto& [name, set] : setters) {
        try {
            set();
            ADD_FAILURE() << name << " accepted";
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), QStringLiteral("Cannot set %1 when OverrideSettings is False")
                                       .arg(QLatin1String(name)));
        }
    }
    EXPECT_EQ(ini.HelpFilePath(), QStringLiteral("h.chm"));
    EXPECT_TRUE(ini.PagingEnabled());
    EXPECT_FALSE(ini.IsMobile());
}

TEST_F(ConfigFile, OverriddenSettingsAreDiscardedWhenTheOverrideEnds) {
    WriteIni(FullIni);
    TWrenfoldIni ini;
    // Turning the override on keeps the values already read, and the setters then take effect.
    ini.SetOverrideSettings(true);
    EXPECT_EQ(ini.HelpFilePath(), QStringLiteral("h.chm")); // values read so far stay
    ini.SetConnectionString(QStringLiteral("Provider=Other"));
    ini.SetHelpFilePath(QStringLiteral("other.chm"));
    ini.SetIsMobile(true);
    EXPECT_EQ(ini.ConnectionString(), QStringLiteral("Provider=Other"));
    ini.SetOverrideSettings(false);
    EXPECT_EQ(ini.HelpFilePath(), QStringLiteral("h.chm"));
    EXPECT_TRUE(ini.ConnectionString().startsWith(QLatin1String("Provider=SQLOLEDB.1")));
    EXPECT_TRUE(ini.IsMobile()); // only DetectMobile resets it, and it runs with the file name
}

TEST_F(ConfigFile, NamingTheFileInCode) {
    WriteIni(FullIni);
    // The apostrophe in this path shows how the missing-file message quotes names.
    const QString other = FRoot.filePath("elsewhere/It's.ini");
    WriteTestFile(other, "[DataProvider]\nConnStr=Provider=Elsewhere\n");
    TWrenfoldIni ini;
    try {
        ini.SetWrenfoldIni(other);
        FAIL();
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(),
                  QStringLiteral("Cannot set WrenfoldIni when OverrideIniFileName is False"));
    }
    ini.SetOverrideIniFileName(true);
    const QString missing = FRoot.filePath("no'file.ini");
    try {
        ini.SetWrenfoldIni(missing);
        FAIL();
    } catch (const EConfigFileError& e) {
        // Inside the quotes the apostrophe is doubled.
        EXPECT_EQ(e.Message(), QStringLiteral("File not found: '") +
                                   FRoot.filePath("no''file.ini") + QStringLiteral("'"));
    }
    // The failed set keeps the searched file.
    EXPECT_EQ(ini.WrenfoldIni(), IniPath());
    ini.SetWrenfoldIni(other);
    EXPECT_EQ(ini.ConnectionString(), QStringLiteral("Provider=Elsewhere"));
    // Turning the override off goes back to the searched file and its values.
    ini.SetOverrideIniFileName(false);
    EXPECT_EQ(ini.WrenfoldIni(), IniPath());
    EXPECT_TRUE(ini.ConnectionString().startsWith(QLatin1String("Provider=SQLOLEDB.1")));
}

TEST_F(ConfigFile, LoadingWithFileNamedInCodeSkipsTheSearch) {
    const QString path = FRoot.filePath("somewhere/site.ini");
    WriteTestFile(path, "[DataProvider]\nConnStr=Provider=Site\n");
    TComponent owner;
    // A file named before EndLoading is used as it is, and no search runs.
    owner.BeginLoading();
    auto* ini = new TWrenfoldIni(&owner);
    ini->SetOverrideIniFileName(true);
    ini->SetWrenfoldIni(path);
    owner.EndLoading();
    EXPECT_EQ(ini->WrenfoldIni(), path);
    EXPECT_EQ(ini->ConnectionString(), QStringLiteral("Provider=Site"));
}

TEST(ConnectionStringOverlay, LaysPairsOverTheBase) {
    struct TCase {
        const char* Base;
        const char* Overlay;
        const char* Result;
    };
    // Pairs are split on ';' and matched by name without regard to case, including non-ASCII
    // letters. An overlay value replaces the first matching base pair in place, using the
    // overlay's spelling. An empty value removes one match, and unmatched names are appended.
    // Overlay items without '=' or without a name are ignored, and spaces count as part of a name.
    // Trailing empty items are dropped, but inner ones are kept. Example: "a=1;b=2" plus "B=3"
    // gives "a=1;B=3".
    const TCase cases[] = {
        {"Provider=SQLOLEDB.1;Integrated Security=SSPI;Initial Catalog=Main;Data Source=S1",
         "Integrated Security=;User ID=clerk",
         "Provider=SQLOLEDB.1;Initial Catalog=Main;Data Source=S1;User ID=clerk"},
        {"a=1;", "User ID=x", "a=1;User ID=x"},
        {"A=1;b=2", "a=", "b=2"},
        {"a=1;b=2;", "", "a=1;b=2"},
        {"a=1;;b=2", "", "a=1;;b=2"},
        {"", "", ""},
        {"", "a=1", ";a=1"},
        {"a=1;b=2", "B=3", "a=1;B=3"},
        {"a=1;a=2", "a=3", "a=3;a=2"},
        {"a=1;a=2", "a=", "a=2"},
        {"a=1", "a=2;a=3", "a=2"},
        {"a=1", "a=;a=3", ""},
        {"a=1", "noequals;=x", "a=1"},
        {"a=1; b=2", "b=3", "a=1; b=2;b=3"},
        {"Password=x=y;a=1", "password=p;q=r", "password=p;a=1;q=r"},
        {"Data Source=S1", "Data Source=S2;Data Source=", "Data Source=S2"},
        // A name given again: the first value, the last spelling; each empty one removes one.
        {"a=1", "A=2;a=5", "a=2"},
        {"a=1;x=0;A=2;b=3", "a=;A=", "x=0;b=3"},
        {"\xc3\x84=1;b=2", "\xc3\xa4=3", "\xc3\xa4=3;b=2"},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(TWrenfoldIni::ApplyConnectionStringOverlay(QString::fromUtf8(c.Base),
                                                             QString::fromUtf8(c.Overlay)),
                  QString::fromUtf8(c.Result))
            << c.Base << " + " << c.Overlay;
    }
}

// The overlay changes only what ConnectionString returns, and clearing it brings the base back.
TEST_F(ConfigFile, OverlayAppliesOnEveryReadAndNeverChangesTheBase) {
    WriteIni(FullIni);
    TWrenfoldIni ini;
    ini.SetConnectionStringOverlay(QStringLiteral("Integrated Security=;User ID=clerk"));
    EXPECT_EQ(
        ini.ConnectionString(),
        QStringLiteral("Provider=SQLOLEDB.1;Initial Catalog=Main;Data Source=S1;User ID=clerk"));
    ini.SetConnectionStringOverlay(QString());
    EXPECT_EQ(ini.ConnectionString(), QStringLiteral("Provider=SQLOLEDB.1;Integrated Security=SSPI;"
                                                     "Initial Catalog=Main;Data Source=S1"));
}

TEST(LibPath, ExpandsAgainstTheConfigurationFile) {
    const QList<TMountEntry> mounts = {{"/dev/vda1", "/", "ext4"},
                                       {"srv:/agency", "/mnt/agency", "nfs4"}};
    struct TCase {
        const char* LibPath;
        const char* IniFile;
        const char* Result;
    };
    // Backslashes become slashes, relative paths resolve against the ini file's directory with "."
    // and ".." folded, and an empty or trailing-separator path keeps a trailing slash. A single
    // leading backslash resolves against the root of the mount that holds the ini file: "/" for
    // /cfg, /mnt/agency for the NFS mount. Drive-letter and UNC paths come back unchanged.
    const TCase cases[] = {
        {"lib", "/cfg/Wrenfold.ini", "/cfg/lib"},
        {"..\\shared\\lib", "/srv/cfg/Wrenfold.ini", "/srv/shared/lib"},
        {"./a/../b", "/cfg/Wrenfold.ini", "/cfg/b"},
        {"\\lib", "/cfg/Wrenfold.ini", "/lib"},
        {"\\lib", "/mnt/agency/Wrenfold.Cfg/Wrenfold.ini", "/mnt/agency/lib"},
        {"X:\\lib", "/cfg/Wrenfold.ini", "X:\\lib"},
        {"\\\\srv\\lib", "/cfg/Wrenfold.ini", "\\\\srv\\lib"},
        {"/opt/lib", "/cfg/Wrenfold.ini", "/opt/lib"},
        {"", "/cfg/Wrenfold.ini", "/cfg/"},
        {"lib\\", "/cfg/Wrenfold.ini", "/cfg/lib/"},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(ExpandLibPath(QString::fromUtf8(c.LibPath), QString::fromUtf8(c.IniFile), mounts),
                  QString::fromUtf8(c.Result))
            << c.LibPath << " at " << c.IniFile;
    }
}

TEST_F(ConfigFile, PerProgramLookups) {
    WriteIni(FullIni);
    TTableConfigInfo info;
    // Each lookup asks the library for the program's ConnString, HelpFile or LogFile. An empty
    // program name asks nothing, which is why Asked has four entries rather than five.
    EXPECT_EQ(info.GetConnectString(QStringLiteral("EVIDENCE")),
              QStringLiteral("Provider=SQLOLEDB.1;Data Source=S2;Initial Catalog=EVIDENCE"));
    EXPECT_EQ(info.GetConnectString(QStringLiteral("NOROW")), QString());
    EXPECT_EQ(info.GetConnectString(QString()), QString());
    EXPECT_EQ(info.GetHelpPath(QStringLiteral("INITIAL")), QStringLiteral("h.chm"));
    EXPECT_EQ(info.GetLogPath(QStringLiteral("INITIAL")), QStringLiteral("/var/log/x"));
    EXPECT_EQ(info.GetHelpPath(QString()), QString());
    EXPECT_EQ(info.Asked, QStringList({"EVIDENCE.ConnString", "NOROW.ConnString",
                                       "INITIAL.HelpFile", "INITIAL.LogFile"}));

    // The overlay reaches the base handed to the library and, once more, its answer.
    info.SetConnectionStringOverlay(QStringLiteral("Data Source=;User ID=u"));
    EXPECT_EQ(info.GetConnectString(QStringLiteral("EVIDENCE")),
              QStringLiteral("Provider=SQLOLEDB.1;Initial Catalog=EVIDENCE;User ID=u"));
    // INITIAL gets back the base with the overlay applied: Data Source=S1 is removed and User ID=u
    // is appended.
    EXPECT_EQ(info.GetConnectString(QStringLiteral("INITIAL")),
              QStringLiteral("Provider=SQLOLEDB.1;Integrated Security=SSPI;Initial Catalog=Main;"
                             "User ID=u"));

    // Without a base connection string nothing is asked.
    info.SetOverrideSettings(true);
    info.SetConnectionString(QString());
    info.SetConnectionStringOverlay(QString());
    info.Asked.clear();
    EXPECT_EQ(info.GetConnectString(QStringLiteral("EVIDENCE")), QString());
    EXPECT_EQ(info.GetHelpPath(QStringLiteral("EVIDENCE")), QString());
    EXPECT_TRUE(info.Asked.isEmpty());
}

TEST_F(ConfigFile, LookupErrorsPassOnOutsideDesignMode) {
    WriteIni(FullIni);
    TScriptedDialogs dialogs;
    TTableConfigInfo info;
    // Outside design mode the error is not handled, no dialog appears, and SkipLookups cannot be
    // turned on.
    EXPECT_FALSE(info.HandleLookupError(EDatabaseError(QStringLiteral("gone"))));
    EXPECT_TRUE(dialogs.Shown.isEmpty());
    info.SetSkipLookups(true);
    EXPECT_FALSE(info.SkipLookups());

    info.SetDesigning(true);
    // In design mode the error is shown with a question, and answering Yes handles it and turns
    // SkipLookups on.
    dialogs.SetNextAnswer(TModalResult::Yes);
    EXPECT_TRUE(info.HandleLookupError(EDatabaseError(QStringLiteral("gone"))));
    ASSERT_EQ(dialogs.Shown.size(), 1);
    EXPECT_EQ(dialogs.Shown[0].Text, QStringLiteral("Exception: gone\r\n\r\nDo you want to skip "
                                                    "similar lookup operations?"));
    EXPECT_TRUE(info.SkipLookups());
    info.SetSkipLookups(false);
}
