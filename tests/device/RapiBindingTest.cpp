/*
 * Tests the binding that loads a Remote API library at run time and wraps its entry points. With
 * no usable library every wrapper returns a fallback, and RapiConnect returns without waiting.
 * With a fake library RapiConnect reports the init result, uninitialises after a failure, and
 * waits out its timeout when the init event never comes. Other tests cover the device's last error
 * as EOSError, DeviceCheck, the existence tests, and connecting again after the handheld is
 * pulled.
 */
#include "device/FakeRapiLibrary.h"
#include "device/URAPI.h"
#include "platform/runtime/Exception.h"
#include "support/TestHandheld.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <chrono>

namespace {

// Calls every wrapper once; each must give its fallback.
void ExpectEveryWrapperFallsBack() {
    RAPIINIT init{sizeof(RAPIINIT), -1, -1};
    CE_FIND_DATA data{};
    quint32 n = 0;
    char buffer[4];
    // LoadRapiLibrary fails, and each wrapper after it returns 0xFFFF or false without calling in.
    EXPECT_FALSE(LoadRapiLibrary());
    EXPECT_EQ(CeRapiInitEx(&init), 0xFFFFu);
    EXPECT_EQ(CeRapiUninit(), 0xFFFFu);
    EXPECT_EQ(CeFindFirstFile(QStringLiteral("\\x"), &data), CeHandle(0xFFFF));
    EXPECT_FALSE(CeFindClose(0x42));
    EXPECT_EQ(CeCreateFile(QStringLiteral("\\x"), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, 0),
              CeHandle(0xFFFF));
    EXPECT_FALSE(CeReadFile(0x42, buffer, sizeof(buffer), &n, nullptr));
    EXPECT_FALSE(CeWriteFile(0x42, buffer, sizeof(buffer), &n, nullptr));
    EXPECT_FALSE(CeCloseHandle(0x42));
    EXPECT_EQ(CeGetLastError(), 0xFFFFu);
    EXPECT_EQ(CeSetFilePointer(0x42, 0, nullptr, FILE_END), 0xFFFFu);
    EXPECT_FALSE(CeSetEndOfFile(0x42));
    EXPECT_FALSE(CeCreateDirectory(QStringLiteral("\\x"), nullptr));
    EXPECT_FALSE(CeDeleteFile(QStringLiteral("\\x")));

    // Without a library there is nothing to wait for.
    QElapsedTimer timer;
    timer.start();
    // The timeout is 60 s but the call must return in under 30 s: with nothing loaded there is no
    // event to wait on.
    EXPECT_EQ(RapiConnect(60000), 0xFFFFu);
    EXPECT_LT(timer.elapsed(), 30000);
    try {
        RaiseLastDeviceError();
        FAIL() << "no error raised";
    } catch (const EOSError& e) {
        EXPECT_EQ(e.ErrorCode(), 65535u);
        // With no library the code is 65535, and nothing follows the line break in the message.
        EXPECT_EQ(e.Message(), QStringLiteral("System Error.  Code: 65535.\r\n"));
    }
}

TEST(RapiBinding, WithoutALibraryEveryWrapperReturnsItsFallback) {
    // A path that does not exist; unloading first makes the next wrapper try a fresh load with it.
    qputenv("VARROWBY_RAPI_LIBRARY", "/nonexistent/libvarrowby-rapi.so");
    UnloadRapiLibrary();
    ExpectEveryWrapperFallsBack();
    qunsetenv("VARROWBY_RAPI_LIBRARY");
}

TEST(RapiBinding, ALibraryLackingTheLastEntryPointCountsAsNoLibrary) {
    // The library lacks its last entry point, so the whole load counts as failed and none of the
    // entry points it does export is called.
    TFakeRapi fake(FAKE_RAPI_MISSING_LAST);
    ExpectEveryWrapperFallsBack();
    EXPECT_EQ(fake.TotalCalls(), 0) << "no wrapper may call into an incomplete library";
}

TEST(RapiBinding, FindsTheProviderBesideTheProgramAndRetriesAFailedLoad) {
    qputenv("VARROWBY_RAPI_LIBRARY", "libnothing-such.so");
    UnloadRapiLibrary();
    // A failed load is not remembered: once the variable is cleared, the next call loads the
    // default provider found beside the program.
    EXPECT_FALSE(LoadRapiLibrary());
    qunsetenv("VARROWBY_RAPI_LIBRARY");
    EXPECT_TRUE(LoadRapiLibrary()) << "libvarrowby-rapi.so is built beside the tests";
    UnloadRapiLibrary();
}

TEST(RapiBinding, ConnectReportsTheDevicesAnswer) {
    struct TCase {
        const char* Library;
        quint32 Timeout;
        quint32 Result;
        int Uninits;
        bool WaitsTheTimeout;
    };
    // A good init gives 0 and needs no uninit here. A failed init passes the library's result
    // through and uninitialises once. An init event that never comes waits the full 40 ms, then
    // gives 0xFFFF and uninitialises once.
    const TCase cases[] = {
        {FAKE_RAPI_OK, 1000, 0, 0, false},
        {FAKE_RAPI_FAILED_INIT, 1000, 0x80004005u, 1, false},
        {FAKE_RAPI_NEVER, 40, 0xFFFF, 1, true},
    };
    for (const TCase& c : cases) {
        TFakeRapi fake(c.Library);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(RapiConnect(c.Timeout), c.Result) << c.Library;
        const auto waited = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(fake.Calls("CeRapiInitEx"), 1) << c.Library;
        EXPECT_EQ(fake.Calls("CeRapiUninit"), c.Uninits) << c.Library;
        if (c.WaitsTheTimeout) {
            // A millisecond of slack for the clock; no upper bound on a shared machine.
            EXPECT_GE(waited, std::chrono::milliseconds(c.Timeout - 1)) << c.Library;
        }
        if (c.Result == 0) {
            // A successful connect is released so the next case starts unconnected.
            CeRapiUninit();
        }
    }
}

// The program's connection is still held when the handheld is pulled and a second connect is
// tried; it must wait for an answer that does not come.
TEST(RapiBinding, ASecondConnectAfterTheDeviceWasPulledFails) {
    TTestHandheld handheld;
    handheld.Connect();
    handheld.Pull();
    // The earlier connection is still held, so this 30 ms connect ends with 0xFFFF; once the
    // folder is back, a 2000 ms connect succeeds.
    EXPECT_EQ(RapiConnect(30), 0xFFFFu);
    ASSERT_TRUE(QDir().rename(handheld.Root() + QStringLiteral(".away"), handheld.Root()));
    ASSERT_EQ(RapiConnect(2000), 0u);
    EXPECT_TRUE(DeviceDirectoryExists(QStringLiteral("\\My Documents")));
    CeRapiUninit();
}

TEST(RapiBinding, RaisesTheDevicesLastErrorWithItsCodeAndText) {
    TFakeRapi fake(FAKE_RAPI_OK);
    struct TCase {
        quint32 Code;
        QString Message;
    };
    // Code 0 gives a generic message. A known code gives "System Error.  Code: n." then its text
    // on the next line, and 9999 has no text, so its message ends after the CR LF.
    const TCase cases[] = {
        {0, QStringLiteral("A call to an OS function failed")},
        {5, QStringLiteral("System Error.  Code: 5.\r\nAccess is denied")},
        {3, QStringLiteral("System Error.  Code: 3.\r\nThe system cannot find the path specified")},
        {1167, QStringLiteral("System Error.  Code: 1167.\r\nThe device is not connected")},
        {9999, QStringLiteral("System Error.  Code: 9999.\r\n")},
    };
    for (const TCase& c : cases) {
        fake.SetLastError(c.Code);
        try {
            RaiseLastDeviceError();
            ADD_FAILURE() << "no error for " << c.Code;
        } catch (const EOSError& e) {
            EXPECT_EQ(e.ErrorCode(), c.Code);
            EXPECT_EQ(e.Message(), c.Message);
        }
    }
}

TEST(RapiBinding, DeviceCheckPassesNonZeroAndRaisesForZero) {
    TFakeRapi fake(FAKE_RAPI_OK);
    fake.SetLastError(32);
    // A non-zero value comes back unchanged, with true as 1; zero raises the device's last error,
    // here 32.
    EXPECT_EQ(DeviceCheck(7), 7u);
    EXPECT_EQ(DeviceCheck(true), 1u);
    try {
        DeviceCheck(0);
        FAIL() << "no error raised";
    } catch (const EOSError& e) {
        EXPECT_EQ(e.ErrorCode(), 32u);
    }
}

TEST(RapiBinding, ExistenceTestsTellFilesFromFoldersAndCloseTheirSearch) {
    struct TCase {
        bool Found;
        quint32 Attributes;
        bool FileExists;
        bool DirectoryExists;
    };
    // A directory attribute, alone or with others, counts as both file and folder; a plain file
    // counts only as a file; a failed search counts as neither. Only a search that found something
    // is closed, so CeFindClose runs twice when found and never otherwise.
    const TCase cases[] = {
        {true, FILE_ATTRIBUTE_DIRECTORY, true, true},
        {true, FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY, true, true},
        {true, FILE_ATTRIBUTE_NORMAL, true, false},
        {false, 0, false, false},
    };
    for (const TCase& c : cases) {
        // A new fake per case starts every call count at zero.
        TFakeRapi fake(FAKE_RAPI_OK);
        if (c.Found) {
            fake.SetFindResult(c.Attributes);
        }
        EXPECT_EQ(DeviceFileExists(QStringLiteral("\\x")), c.FileExists) << c.Attributes;
        EXPECT_EQ(DeviceDirectoryExists(QStringLiteral("\\x")), c.DirectoryExists) << c.Attributes;
        EXPECT_EQ(fake.Calls("CeFindFirstFile"), 2);
        EXPECT_EQ(fake.Calls("CeFindClose"), c.Found ? 2 : 0) << c.Attributes;
    }
}

} // namespace
