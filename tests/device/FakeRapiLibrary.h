#pragma once

#include "device/URAPI.h"

#include <QByteArray>

#include <gtest/gtest.h>

#include <dlfcn.h>

// One of the fake Remote API libraries built beside the tests, installed as the binding's
// library for the object's life. The fake's call counters are read through a handle of our own,
// so they survive the binding unloading and loading it again.
class TFakeRapi {
public:
    explicit TFakeRapi(const char* APath) : FHandle(dlopen(APath, RTLD_NOW | RTLD_LOCAL)) {
        EXPECT_NE(FHandle, nullptr) << dlerror();
        UnloadRapiLibrary();
        qputenv("VARROWBY_RAPI_LIBRARY", APath);
        Call<void (*)()>("FakeRapiReset")();
    }
    ~TFakeRapi() {
        UnloadRapiLibrary();
        qunsetenv("VARROWBY_RAPI_LIBRARY");
        if (FHandle) {
            dlclose(FHandle);
        }
    }
    TFakeRapi(const TFakeRapi&) = delete;
    TFakeRapi& operator=(const TFakeRapi&) = delete;

    int Calls(const char* AName) { return Call<int (*)(const char*)>("FakeRapiCalls")(AName); }
    int TotalCalls() { return Call<int (*)()>("FakeRapiTotalCalls")(); }
    void SetLastError(quint32 ACode) { Call<void (*)(quint32)>("FakeRapiSetLastError")(ACode); }
    void SetFindResult(quint32 AAttributes) {
        Call<void (*)(quint32)>("FakeRapiSetFindResult")(AAttributes);
    }

private:
    template <typename TProc>
    TProc Call(const char* AName) {
        return reinterpret_cast<TProc>(dlsym(FHandle, AName));
    }

    void* FHandle;
};
