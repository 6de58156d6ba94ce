#pragma once

#include "device/URAPI.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// A temporary handheld: a folder served as the device by the provider library. The device has
// "\My Documents" like a fresh handheld. A test that uses it links varrowby_device and defines
// VARROWBY_TEST_RAPI_PROVIDER as the path of libvarrowby-rapi.so.
class TTestHandheld {
public:
    TTestHandheld() {
        EXPECT_TRUE(FTemp.isValid());
        FRoot = FTemp.path() + QStringLiteral("/device");
        EXPECT_TRUE(QDir().mkpath(FRoot + QStringLiteral("/My Documents")));
        qputenv("VARROWBY_HANDHELD_ROOT", QFile::encodeName(FRoot));
        qputenv("VARROWBY_RAPI_LIBRARY", VARROWBY_TEST_RAPI_PROVIDER);
        UnloadRapiLibrary();
    }
    ~TTestHandheld() {
        if (FConnected) {
            CeRapiUninit();
        }
        UnloadRapiLibrary();
        qunsetenv("VARROWBY_RAPI_LIBRARY");
        qunsetenv("VARROWBY_HANDHELD_ROOT");
    }
    TTestHandheld(const TTestHandheld&) = delete;
    TTestHandheld& operator=(const TTestHandheld&) = delete;

    // Starts RAPI as the device component does; the handheld disconnects when destroyed.
    void Connect() {
        ASSERT_EQ(RapiConnect(2000), 0u);
        FConnected = true;
    }

    const QString& Root() const { return FRoot; }
    QString Host(const QString& ARelative) const { return FRoot + QLatin1Char('/') + ARelative; }
    void Write(const QString& ARelative, const QByteArray& AContent) const {
        WriteTestFile(Host(ARelative), AContent);
    }
    QByteArray Read(const QString& ARelative) const { return ReadTestFile(Host(ARelative)); }

    // As if pulled from its cradle: the folder goes away.
    void Pull() const { ASSERT_TRUE(QDir().rename(FRoot, FRoot + QStringLiteral(".away"))); }

private:
    QTemporaryDir FTemp;
    QString FRoot;
    bool FConnected = false;
};
