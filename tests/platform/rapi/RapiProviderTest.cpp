/*
 * Exercises the Ce* RAPI entry points against a handheld stood in for by a host folder.
 * VARROWBY_HANDHELD_ROOT names that folder, and the fixture seeds "A1\r\n" as Items.dat under it.
 * Pull renames the folder away, which the provider sees as the device being removed, and renaming
 * it back is a new docking. Each CeRapiInitEx is counted in FInits so TearDown can undo every
 * connection a test leaves open. RapiProviderConnected adds one init and an open helper. The tests
 * cover path resolution, dispositions, share modes, I/O, disconnection, moves, and the entry
 * points that must fail with ERROR_CALL_NOT_IMPLEMENTED.
 */
#include "platform/rapi/RapiExports.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <poll.h>
#include <type_traits>

namespace {

const char16_t* ItemsPath = u"\\My Documents\\Evidence\\Items.dat";

// Polls the init event's descriptor with a zero timeout, so the check never blocks and is true
// only if it is readable right now.
bool Signalled(int AEvent) {
    pollfd event{AEvent, POLLIN, 0};
    return poll(&event, 1, 0) == 1;
}

class RapiProvider : public ::testing::Test {
protected:
    // Items.dat holds 4 bytes, which is the size the attribute test expects.
    void SetUp() override {
        ASSERT_TRUE(FTemp.isValid());
        FRoot = FTemp.path() + QStringLiteral("/device");
        qputenv("VARROWBY_HANDHELD_ROOT", QFile::encodeName(FRoot));
        WriteTestFile(FRoot + QStringLiteral("/My Documents/Evidence/Items.dat"), "A1\r\n");
    }
    // Undoes each init still counted, so a failing test does not leave a connection for the next
    // one.
    void TearDown() override {
        while (FInits-- > 0) {
            CeRapiUninit();
        }
        qunsetenv("VARROWBY_HANDHELD_ROOT");
    }

    // The record's size must be exactly sizeof(RAPIINIT), and an init that returns S_OK is counted
    // for TearDown.
    RAPIINIT Init() {
        RAPIINIT init{sizeof(RAPIINIT), -1, -1};
        EXPECT_EQ(CeRapiInitEx(&init), S_OK);
        ++FInits;
        return init;
    }

    QString Host(const QString& ARelative) const { return FRoot + QLatin1Char('/') + ARelative; }

    // Renaming the root away makes the device folder vanish; the ".away" name lets a test rename
    // it back.
    void Pull() { ASSERT_TRUE(QDir().rename(FRoot, FRoot + QStringLiteral(".away"))); }

    QTemporaryDir FTemp;
    QString FRoot;
    int FInits = 0;
};

// A connected device with a file open for writing and one for reading.
class RapiProviderConnected : public RapiProvider {
protected:
    void SetUp() override {
        RapiProvider::SetUp();
        Init();
    }

    CeHandle Open(const char16_t* APath, std::uint32_t AAccess, std::uint32_t AShare,
                  std::uint32_t ADisposition = OPEN_EXISTING) {
        return CeCreateFile(APath, AAccess, AShare, nullptr, ADisposition, FILE_ATTRIBUTE_NORMAL,
                            0);
    }
};

TEST_F(RapiProvider, InitSignalsOnlyWhenTheDeviceFolderIsThere) {
    const RAPIINIT present = Init();
    EXPECT_TRUE(Signalled(present.heRapiInit));
    EXPECT_EQ(present.hrRapiInit, S_OK);
    EXPECT_EQ(CeRapiUninit(), S_OK);
    // This init was undone by hand, so TearDown must not undo it again.
    --FInits;

    Pull();
    const RAPIINIT absent = Init();
    // An init without the device still returns S_OK and hands out a usable descriptor, but that
    // descriptor never becomes readable.
    EXPECT_GE(absent.heRapiInit, 0);
    EXPECT_FALSE(Signalled(absent.heRapiInit));
    CE_FIND_DATA data{};
    EXPECT_EQ(CeFindFirstFile(ItemsPath, &data), INVALID_HANDLE_VALUE);
    EXPECT_EQ(CeGetLastError(), ERROR_DEVICE_NOT_CONNECTED);
}

// A second init while an earlier connection is held gets the same event; when the device has
// gone since, that event must not still tell of the earlier answer.
TEST_F(RapiProvider, InitAfterTheDeviceWasPulledDoesNotSignalTheEarlierAnswer) {
    // Three inits are made in this test and never undone here, so TearDown undoes all three.
    const RAPIINIT first = Init();
    ASSERT_TRUE(Signalled(first.heRapiInit));

    Pull();
    const RAPIINIT again = Init();
    EXPECT_FALSE(Signalled(again.heRapiInit));
    CE_FIND_DATA data{};
    EXPECT_EQ(CeFindFirstFile(ItemsPath, &data), INVALID_HANDLE_VALUE);
    EXPECT_EQ(CeGetLastError(), ERROR_DEVICE_NOT_CONNECTED);

    ASSERT_TRUE(QDir().rename(FRoot + QStringLiteral(".away"), FRoot));
    // With the folder back, a fresh init signals again and paths resolve.
    const RAPIINIT back = Init();
    EXPECT_TRUE(Signalled(back.heRapiInit));
    const CeHandle search = CeFindFirstFile(ItemsPath, &data);
    EXPECT_NE(search, INVALID_HANDLE_VALUE);
    CeFindClose(search);
}

// Nothing is initialised here, so uninit has nothing to end and returns E_FAIL. A record of size
// 24 or a null record is refused without counting an init.
TEST_F(RapiProvider, RefusesCallsBeforeInitAndBadInitRecords) {
    CE_FIND_DATA data{};
    EXPECT_EQ(CeFindFirstFile(ItemsPath, &data), INVALID_HANDLE_VALUE);
    EXPECT_EQ(CeGetLastError(), ERROR_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(CeRapiUninit(), E_FAIL);
    RAPIINIT wrongSize{24, -1, -1};
    EXPECT_EQ(CeRapiInitEx(&wrongSize), E_INVALIDARG);
    EXPECT_EQ(CeRapiInitEx(nullptr), E_INVALIDARG);
}

TEST_F(RapiProviderConnected, ResolvesPathsInsideTheRootOnlyAndWithoutLetterCase) {
    // "Outside" is a link from inside the device to the temporary folder above it, where
    // secret.txt sits outside the device root.
    ASSERT_TRUE(QFile::link(FTemp.path(), Host(QStringLiteral("My Documents/Outside"))));
    WriteTestFile(FTemp.path() + QStringLiteral("/secret.txt"), "x");
    struct TCase {
        const char16_t* Path;
        std::uint32_t Error; // 0: found
        const char16_t* Name;
    };
    // Either separator and any letter case resolve. Climbing above the root, a drive prefix, or
    // any "*" or "?" is an invalid name. Going through the link is access denied. A file used as a
    // folder is a path-not-found, and the bare root counts as not found.
    const TCase cases[] = {
        {u"\\My Documents\\Evidence\\Items.dat", 0, u"Items.dat"},
        {u"\\MY DOCUMENTS\\evidence\\ITEMS.DAT", 0, u"Items.dat"},
        {u"/My Documents/Evidence/Items.dat", 0, u"Items.dat"},
        {u"\\My Documents\\Evidence", 0, u"Evidence"},
        {u"\\My Documents\\Evidence\\None.dat", ERROR_FILE_NOT_FOUND, nullptr},
        {u"\\My Documents\\None\\Items.dat", ERROR_PATH_NOT_FOUND, nullptr},
        {u"\\My Documents\\Evidence\\Items.dat\\x", ERROR_PATH_NOT_FOUND, nullptr},
        {u"\\My Documents\\..\\..\\secret.txt", ERROR_INVALID_NAME, nullptr},
        {u"\\..\\secret.txt", ERROR_INVALID_NAME, nullptr},
        {u"C:\\My Documents\\Evidence\\Items.dat", ERROR_INVALID_NAME, nullptr},
        {u"\\My Documents\\Evidence\\*.DAT", ERROR_INVALID_NAME, nullptr},
        {u"\\My Documents\\Evidence\\It?ms.dat", ERROR_INVALID_NAME, nullptr},
        {u"\\My Documents\\*\\Items.dat", ERROR_INVALID_NAME, nullptr},
        {u"\\My Documents\\Outside\\secret.txt", ERROR_ACCESS_DENIED, nullptr},
        {u"\\My Documents\\Outside", ERROR_ACCESS_DENIED, nullptr},
        {u"\\", ERROR_FILE_NOT_FOUND, nullptr},
    };
    for (const TCase& c : cases) {
        const QString path = QString::fromUtf16(c.Path);
        CE_FIND_DATA data{};
        const CeHandle search = CeFindFirstFile(c.Path, &data);
        if (c.Error == 0) {
            ASSERT_NE(search, INVALID_HANDLE_VALUE) << qPrintable(path);
            // The name comes back as stored on disk, so "ITEMS.DAT" reports "Items.dat".
            EXPECT_EQ(QString::fromUtf16(data.cFileName), QString::fromUtf16(c.Name));
            EXPECT_TRUE(CeFindClose(search));
        } else {
            EXPECT_EQ(search, INVALID_HANDLE_VALUE) << qPrintable(path);
            EXPECT_EQ(CeGetLastError(), c.Error) << qPrintable(path);
        }
    }
}

TEST_F(RapiProviderConnected, ReportsEntriesWithTheirAttributesAndSize) {
    CE_FIND_DATA data{};
    CeHandle search = CeFindFirstFile(ItemsPath, &data);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    EXPECT_EQ(data.dwFileAttributes, FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(data.nFileSizeLow, 4u);
    EXPECT_TRUE(CeFindClose(search));

    search = CeFindFirstFile(u"\\My Documents", &data);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    // CeCloseHandle refuses a search handle and leaves it open, which is why the following
    // CeFindClose still succeeds and a second one fails.
    EXPECT_FALSE(CeCloseHandle(search)) << "a search is closed with CeFindClose only";
    EXPECT_EQ(CeGetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_TRUE(CeFindClose(search));
    EXPECT_FALSE(CeFindClose(search));
    EXPECT_EQ(CeGetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(RapiProviderConnected, HonoursCreationDisposition) {
    struct TCase {
        std::uint32_t Disposition;
        bool Exists;
        // 183 is ERROR_ALREADY_EXISTS, which accompanies a successful open of a file that already
        // existed.
        std::uint32_t Error; // the last error afterwards; the open fails unless it is 0 or 183
        // A null QByteArray means the file must not exist afterwards, while "" means it exists and
        // is empty.
        QByteArray Content;  // of the file afterwards
    };
    // CREATE_ALWAYS and TRUNCATE_EXISTING empty an existing file, OPEN_ALWAYS keeps its content,
    // and 0 and 6 lie outside the dispositions 1 to 5, so they leave the file untouched.
    const TCase cases[] = {
        {CREATE_NEW, true, ERROR_FILE_EXISTS, "old"},
        {CREATE_NEW, false, ERROR_SUCCESS, ""},
        {CREATE_ALWAYS, true, ERROR_ALREADY_EXISTS, ""},
        {CREATE_ALWAYS, false, ERROR_SUCCESS, ""},
        {OPEN_EXISTING, true, ERROR_SUCCESS, "old"},
        {OPEN_EXISTING, false, ERROR_FILE_NOT_FOUND, QByteArray()},
        {OPEN_ALWAYS, true, ERROR_ALREADY_EXISTS, "old"},
        {OPEN_ALWAYS, false, ERROR_SUCCESS, ""},
        {TRUNCATE_EXISTING, true, ERROR_SUCCESS, ""},
        {TRUNCATE_EXISTING, false, ERROR_FILE_NOT_FOUND, QByteArray()},
        {0, true, ERROR_INVALID_PARAMETER, "old"},
        {6, true, ERROR_INVALID_PARAMETER, "old"},
    };
    const QString host = Host(QStringLiteral("My Documents/Case.dat"));
    for (const TCase& c : cases) {
        // Each case starts without the file and writes "old" only when the case wants it to exist.
        QFile::remove(host);
        if (c.Exists) {
            WriteTestFile(host, "old");
        }
        const CeHandle file =
            Open(u"\\My Documents\\Case.dat", GENERIC_READ | GENERIC_WRITE, 0, c.Disposition);
        // The error is read straight after the open, before CeCloseHandle can change it.
        const std::uint32_t error = CeGetLastError();
        const bool opened = c.Error == ERROR_SUCCESS || c.Error == ERROR_ALREADY_EXISTS;
        EXPECT_EQ(file != INVALID_HANDLE_VALUE, opened) << c.Disposition << ' ' << c.Exists;
        EXPECT_EQ(error, c.Error) << c.Disposition << ' ' << c.Exists;
        if (opened) {
            EXPECT_TRUE(CeCloseHandle(file));
        }
        EXPECT_EQ(QFile::exists(host), !c.Content.isNull()) << c.Disposition << ' ' << c.Exists;
        EXPECT_EQ(ReadTestFile(host), c.Content) << c.Disposition << ' ' << c.Exists;
    }
}

TEST_F(RapiProviderConnected, HonoursShareModes) {
    constexpr std::uint32_t R = GENERIC_READ, W = GENERIC_WRITE;
    constexpr std::uint32_t SR = FILE_SHARE_READ, SW = FILE_SHARE_WRITE;
    struct TCase {
        std::uint32_t FirstAccess, FirstShare, SecondAccess, SecondShare;
        bool SecondOpens;
    };
    // The second open succeeds only when each handle's share mode covers the other's access. For
    // example, a writer sharing only reads blocks a reader that shares only reads, but not one
    // that also shares writes.
    const TCase cases[] = {
        {R, 0, R, SR | SW, false},
        {R, SR, R, SR, true},
        {R, SR, W, SR | SW, false},
        {R, SR | SW, W, SR | SW, true},
        {W, SR, R, SR, false},
        {W, SR, R, SR | SW, true},
        {W, SR | SW, R | W, SR | SW, true},
        {R | W, 0, R, SR | SW, false},
    };
    for (const TCase& c : cases) {
        const CeHandle first = Open(ItemsPath, c.FirstAccess, c.FirstShare);
        ASSERT_NE(first, INVALID_HANDLE_VALUE);
        const CeHandle second = Open(ItemsPath, c.SecondAccess, c.SecondShare);
        EXPECT_EQ(second != INVALID_HANDLE_VALUE, c.SecondOpens)
            << c.FirstAccess << '/' << c.FirstShare << " then " << c.SecondAccess << '/'
            << c.SecondShare;
        if (second == INVALID_HANDLE_VALUE) {
            EXPECT_EQ(CeGetLastError(), ERROR_SHARING_VIOLATION);
        } else {
            CeCloseHandle(second);
        }
        CeCloseHandle(first);
    }
    // An open file cannot be replaced or deleted unless it shares that.
    const CeHandle reader = Open(ItemsPath, R, SR);
    // Replacing needs write access that the open reader does not share, so the file keeps its
    // content.
    EXPECT_EQ(Open(ItemsPath, R | W, SR, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
    EXPECT_EQ(ReadTestFile(Host(QStringLiteral("My Documents/Evidence/Items.dat"))), "A1\r\n");
    EXPECT_FALSE(CeDeleteFile(ItemsPath));
    EXPECT_EQ(CeGetLastError(), ERROR_SHARING_VIOLATION);
    CeCloseHandle(reader);
    EXPECT_TRUE(CeDeleteFile(ItemsPath));
}

// Write-only handle: 11 bytes are written, so FILE_END gives 11. Moving back 20 from 11 would
// reach −9, which is refused as a negative seek. Moving to 5 and truncating leaves "hello". A move
// method of 3 is outside FILE_BEGIN, FILE_CURRENT and FILE_END.
TEST_F(RapiProviderConnected, ReadsWritesSeeksAndTruncatesWithinTheHandlesAccess) {
    const CeHandle writer = Open(u"\\My Documents\\Notes.txt", GENERIC_WRITE, 0, CREATE_NEW);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    std::uint32_t n = 0;
    ASSERT_TRUE(CeWriteFile(writer, "hello world", 11, &n, nullptr));
    EXPECT_EQ(n, 11u);
    char buffer[32] = {};
    EXPECT_FALSE(CeReadFile(writer, buffer, sizeof(buffer), &n, nullptr));
    EXPECT_EQ(CeGetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(CeSetFilePointer(writer, 0, nullptr, FILE_END), 11u);
    EXPECT_EQ(CeSetFilePointer(writer, -20, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(CeGetLastError(), ERROR_NEGATIVE_SEEK);
    EXPECT_EQ(CeSetFilePointer(writer, 5, nullptr, FILE_BEGIN), 5u);
    EXPECT_TRUE(CeSetEndOfFile(writer));
    EXPECT_EQ(CeSetFilePointer(writer, 0, nullptr, 3), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(CeGetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_TRUE(CeCloseHandle(writer));
    EXPECT_FALSE(CeCloseHandle(writer));
    EXPECT_EQ(CeGetLastError(), ERROR_INVALID_HANDLE);

    // Reopened in another letter case; the read returns only "hello", which shows the truncation
    // was kept.
    const CeHandle reader = Open(u"\\my documents\\notes.TXT", GENERIC_READ, 0);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(CeReadFile(reader, buffer, sizeof(buffer), &n, nullptr));
    EXPECT_EQ(QByteArray(buffer, n), "hello");
    ASSERT_TRUE(CeReadFile(reader, buffer, sizeof(buffer), &n, nullptr));
    EXPECT_EQ(n, 0u) << "the end of the file reads as nothing, not as a failure";
    EXPECT_FALSE(CeSetEndOfFile(reader));
    EXPECT_EQ(CeGetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_FALSE(CeWriteFile(reader, "x", 1, &n, nullptr));
    EXPECT_EQ(CeGetLastError(), ERROR_ACCESS_DENIED);
    CeCloseHandle(reader);
}

TEST_F(RapiProviderConnected, CreatesFoldersAndDeletesFilesOnly) {
    EXPECT_TRUE(CeCreateDirectory(u"\\My Documents\\New", nullptr));
    EXPECT_TRUE(QFileInfo(Host(QStringLiteral("My Documents/New"))).isDir());
    // Each call's error is read right after it.
    struct TCall {
        std::function<bool()> Call;
        std::uint32_t Error;
    };
    // Each of these calls must fail. Creating a folder that exists in another case, a missing
    // parent, ".." and "?" are all refused, and deleting or opening a folder as a file is access
    // denied.
    const TCall calls[] = {
        {[] { return CeCreateDirectory(u"\\my documents\\NEW", nullptr) != 0; },
         ERROR_ALREADY_EXISTS},
        {[] { return CeCreateDirectory(u"\\Missing\\New", nullptr) != 0; }, ERROR_PATH_NOT_FOUND},
        {[] { return CeCreateDirectory(u"\\My Documents\\..", nullptr) != 0; }, ERROR_INVALID_NAME},
        {[] { return CeCreateDirectory(u"\\My Documents\\New?", nullptr) != 0; },
         ERROR_INVALID_NAME},
        {[] { return CeDeleteFile(u"\\My Documents\\New") != 0; }, ERROR_ACCESS_DENIED},
        {[] { return CeDeleteFile(u"\\My Documents\\Nothing.dat") != 0; }, ERROR_FILE_NOT_FOUND},
        {[] {
             return CeCreateFile(u"\\My Documents\\New", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0,
                                 0) != INVALID_HANDLE_VALUE;
         },
         ERROR_ACCESS_DENIED},
        {[] {
             return CeCreateFile(u"\\Missing\\x.dat", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0,
                                 0) != INVALID_HANDLE_VALUE;
         },
         ERROR_PATH_NOT_FOUND},
    };
    for (std::size_t i = 0; i < std::size(calls); ++i) {
        EXPECT_FALSE(calls[i].Call()) << "call " << i;
        EXPECT_EQ(CeGetLastError(), calls[i].Error) << "call " << i;
    }
    // Deletion also resolves the path without regard to letter case.
    EXPECT_TRUE(CeDeleteFile(u"\\MY DOCUMENTS\\EVIDENCE\\ITEMS.DAT"));
    EXPECT_FALSE(QFile::exists(Host(QStringLiteral("My Documents/Evidence/Items.dat"))));
}

TEST_F(RapiProviderConnected, ReadOnlyFilesCannotBeWrittenReplacedOrDeleted) {
    const QString host = Host(QStringLiteral("My Documents/Evidence/Items.dat"));
    // With only owner read permission, write opens, CREATE_ALWAYS even with read access, and
    // deletion are all denied, while a plain read open still works.
    ASSERT_TRUE(QFile::setPermissions(host, QFile::ReadOwner));
    EXPECT_EQ(CeCreateFile(ItemsPath, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, 0),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(CeGetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(CeCreateFile(ItemsPath, GENERIC_READ, 0, nullptr, CREATE_ALWAYS, 0, 0),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(CeGetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_FALSE(CeDeleteFile(ItemsPath));
    EXPECT_EQ(CeGetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(ReadTestFile(host), "A1\r\n");
    const CeHandle reader = CeCreateFile(ItemsPath, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, 0);
    EXPECT_NE(reader, INVALID_HANDLE_VALUE);
    CeCloseHandle(reader);
}

TEST_F(RapiProviderConnected, APulledDeviceFailsEveryCallUntilTheNextConnection) {
    const CeHandle file =
        CeCreateFile(ItemsPath, GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, 0);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    // Pulling the device under an open handle makes the read fail as not connected and sets the
    // byte count to 0.
    Pull();
    char buffer[8];
    std::uint32_t n = 99;
    EXPECT_FALSE(CeReadFile(file, buffer, sizeof(buffer), &n, nullptr));
    EXPECT_EQ(CeGetLastError(), ERROR_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(n, 0u);

    // The same folder coming back is a new docking, not the old connection resumed.
    ASSERT_TRUE(QDir().rename(FRoot + QStringLiteral(".away"), FRoot));
    EXPECT_FALSE(CeReadFile(file, buffer, sizeof(buffer), &n, nullptr));
    EXPECT_EQ(CeGetLastError(), ERROR_DEVICE_NOT_CONNECTED);
    EXPECT_FALSE(CeDeleteFile(ItemsPath));
    EXPECT_EQ(CeGetLastError(), ERROR_DEVICE_NOT_CONNECTED);

    // Only a new connection ends the not-connected state; the old handle then reports
    // ERROR_INVALID_HANDLE instead.
    EXPECT_EQ(CeRapiUninit(), S_OK);
    --FInits;
    Init();
    EXPECT_FALSE(CeReadFile(file, buffer, sizeof(buffer), &n, nullptr));
    EXPECT_EQ(CeGetLastError(), ERROR_INVALID_HANDLE) << "handles end with their connection";
    CE_FIND_DATA data{};
    const CeHandle search = CeFindFirstFile(ItemsPath, &data);
    EXPECT_NE(search, INVALID_HANDLE_VALUE);
    CeFindClose(search);
}

TEST_F(RapiProvider, MovesAFileWithinTheDeviceButNeverOntoAnother) {
    Init();
    const char16_t* moved = u"\\My Documents\\Evidence\\Moved.dat";
    EXPECT_TRUE(CeMoveFile(ItemsPath, moved));
    EXPECT_FALSE(QFile::exists(Host(QStringLiteral("My Documents/Evidence/Items.dat"))));
    EXPECT_EQ(ReadTestFile(Host(QStringLiteral("My Documents/Evidence/Moved.dat"))), "A1\r\n");

    struct TCase {
        const char16_t* From;
        const char16_t* To;
        std::uint32_t Error;
    };
    // Items.dat is written again so the first case has a target to collide with; that target must
    // keep "B2\r\n".
    WriteTestFile(Host(QStringLiteral("My Documents/Evidence/Items.dat")), "B2\r\n");
    const TCase cases[] = {
        {moved, ItemsPath, ERROR_ALREADY_EXISTS},
        {u"\\My Documents\\Nothing.dat", u"\\My Documents\\Other.dat", ERROR_FILE_NOT_FOUND},
        {moved, u"\\No Folder\\Moved.dat", ERROR_PATH_NOT_FOUND},
        {u"\\My Documents\\Evidence", u"\\My Documents\\Elsewhere", ERROR_ACCESS_DENIED},
    };
    for (const TCase& c : cases) {
        EXPECT_FALSE(CeMoveFile(c.From, c.To));
        EXPECT_EQ(CeGetLastError(), c.Error);
    }
    EXPECT_EQ(ReadTestFile(Host(QStringLiteral("My Documents/Evidence/Items.dat"))), "B2\r\n");

    Pull();
    EXPECT_FALSE(CeMoveFile(moved, u"\\My Documents\\Evidence\\Again.dat"));
    EXPECT_EQ(CeGetLastError(), ERROR_DEVICE_NOT_CONNECTED);
}

// Calls the entry point with every argument value-initialised, which means zeros and null
// pointers. It compares any result with the failure value and expects ERROR_CALL_NOT_IMPLEMENTED
// afterwards.
template <typename TResult, typename... TArgs, typename TFailure>
void ExpectFailsCleanly(const char* AName, TResult (*AProc)(TArgs...), TFailure AFailure) {
    if constexpr (std::is_void_v<TResult>) {
        AProc(TArgs{}...);
    } else {
        EXPECT_EQ(AProc(TArgs{}...), AFailure()) << AName;
    }
    EXPECT_EQ(CeGetLastError(), ERROR_CALL_NOT_IMPLEMENTED) << AName;
}

TEST_F(RapiProviderConnected, TheFortyNineUncalledEntryPointsFailCleanly) {
    int uncalled = 0;
// VARROWBY_RAPI_ENTRY_POINTS invokes CHECK once per entry point, and CHECK pastes the kind onto
// CHECK_ to pick a macro. C entries expand to nothing. U entries are counted and checked, with
// result(failure) converting the failure value to the entry's return type.
#define CHECK_C(result, name, params, failure)
#define CHECK_U(result, name, params, failure)                                                     \
    ++uncalled;                                                                                    \
    ExpectFailsCleanly(#name, &name, [] { return result(failure); });
#define CHECK(kind, result, name, params, failure) CHECK_##kind(result, name, params, failure)
    // The count must come to exactly 49, so an entry added to or dropped from the U kind fails
    // this test.
    VARROWBY_RAPI_ENTRY_POINTS(CHECK)
#undef CHECK
#undef CHECK_U
#undef CHECK_C
    EXPECT_EQ(uncalled, 49);
}

} // namespace
