#include "platform/rapi/MtpProvider.h"

#include "platform/rapi/MtpMemoryStore.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;

const char16_t* ItemsPath = u"\\My Documents\\Evidence\\Items.dat";
const char16_t* InventoryPath = u"\\My Documents\\Evidence\\Inventory.dat";
const char16_t* InventoryNewPath = u"\\My Documents\\Evidence\\Inventory.new";
const std::string Evidence = "Quillet/My Documents/Evidence/";

bool Signalled(int AEvent) {
    pollfd event{AEvent, POLLIN, 0};
    return poll(&event, 1, 0) == 1;
}

// A provider over the in-memory store, docked by its notifier as the device at bus 1,
// address 4, with the handheld application's folder "Quillet" on the storage.
class MtpProvider : public ::testing::Test {
protected:
    void SetUp() override {
        FStore.PutFile("Quillet/Program Files/Quillet/Quillet.exe", "MZ");
        FStore.PutFile(Evidence + "Items.dat", "LOCNO0000000001\r\nA1\r\n");
        FStore.PutFolder("DCIM");
        FProvider = std::make_unique<TMtpProvider>(FStore.MakeBus());
        FProvider->SetDeadline(5s, 1s);
    }
    void TearDown() override {
        while (FInits-- > 0) {
            FProvider->RapiUninit();
        }
        // A call left hanging must come back before the store goes.
        FStore.Pull();
        FProvider.reset();
    }

    THandheld Device() const { return THandheld::FromKey(QStringLiteral("mtp:1:4")); }

    bool Connect() {
        EXPECT_TRUE(FProvider->UseHandheld(Device()));
        RAPIINIT init{sizeof(RAPIINIT), -1, -1};
        EXPECT_EQ(FProvider->RapiInitEx(&init), S_OK);
        ++FInits;
        return Signalled(init.heRapiInit);
    }
    void Disconnect() {
        EXPECT_EQ(FProvider->RapiUninit(), S_OK);
        --FInits;
    }

    CeHandle Open(const char16_t* APath, std::uint32_t AAccess, std::uint32_t ADisposition) {
        return FProvider->CreateFile(APath, AAccess, 0, ADisposition, FILE_ATTRIBUTE_NORMAL);
    }

    // Writes AData in small pieces, as the device stream does, and closes the handle.
    bool WriteWhole(const char16_t* APath, const std::string& AData) {
        const CeHandle file = Open(APath, GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS);
        EXPECT_NE(file, INVALID_HANDLE_VALUE);
        for (std::size_t done = 0; done < AData.size(); done += 7) {
            const auto n =
                static_cast<std::uint32_t>(std::min<std::size_t>(7, AData.size() - done));
            std::uint32_t written = 0;
            EXPECT_TRUE(FProvider->WriteFile(file, AData.data() + done, n, &written, nullptr));
            EXPECT_EQ(written, n);
        }
        return FProvider->CloseHandle(file) != 0;
    }

    std::string ReadWhole(const char16_t* APath) {
        const CeHandle file = Open(APath, GENERIC_READ, OPEN_EXISTING);
        EXPECT_NE(file, INVALID_HANDLE_VALUE);
        std::string data;
        char buffer[5];
        std::uint32_t read = 0;
        while (FProvider->ReadFile(file, buffer, sizeof(buffer), &read, nullptr) && read > 0) {
            data.append(buffer, read);
        }
        FProvider->CloseHandle(file);
        return data;
    }

    std::uint32_t Oid(const char16_t* APath) {
        CE_FIND_DATA data{};
        const CeHandle search = FProvider->FindFirstFile(APath, &data);
        if (search == INVALID_HANDLE_VALUE) {
            return 0;
        }
        FProvider->FindClose(search);
        return data.dwOID;
    }

    TMtpMemoryStore FStore;
    std::unique_ptr<TMtpProvider> FProvider;
    int FInits = 0;
};

// The whole exchange as the desktop makes it, on both kinds of responder, and again after the
// handheld was pulled and plugged: the objects have new ids then, and the paths still lead to
// them.
TEST_F(MtpProvider, PreparesReadsAndClearsAcrossSessionsWhetherOrNotTheDeviceRenames) {
    for (const bool refusesRename : {false, true}) {
        SCOPED_TRACE(refusesRename ? "responder refuses rename" : "responder renames");
        FStore.RefusesRename = refusesRename;
        FStore.PutFile(Evidence + "Items.dat", "LOCNO0000000001\r\nA1\r\n");
        ASSERT_TRUE(Connect());
        EXPECT_NE(Oid(u"\\Program Files\\Quillet\\Quillet.exe"), 0u);
        const std::uint32_t itemsOid = Oid(ItemsPath);
        EXPECT_NE(itemsOid, 0u);

        const std::string inventory(100000, 'L');
        ASSERT_TRUE(WriteWhole(InventoryNewPath, inventory));
        FProvider->DeleteFile(InventoryPath);
        ASSERT_TRUE(FProvider->MoveFile(InventoryNewPath, InventoryPath)) << FProvider->LastError();
        EXPECT_TRUE(FStore.Content(Evidence + "Inventory.dat") == inventory);
        EXPECT_FALSE(FStore.Exists(Evidence + "Inventory.new"));
        EXPECT_EQ(ReadWhole(ItemsPath), "LOCNO0000000001\r\nA1\r\n");
        ASSERT_TRUE(FProvider->DeleteFile(ItemsPath));
        EXPECT_FALSE(FStore.Exists(Evidence + "Items.dat"));
        EXPECT_EQ(Oid(ItemsPath), 0u);
        EXPECT_EQ(FProvider->LastError(), ERROR_FILE_NOT_FOUND);

        Disconnect();
        FStore.Pull();
        EXPECT_FALSE(FProvider->UseHandheld(Device())) << "a pulled device is not ready";
        FStore.Plug();
        FStore.PutFile(Evidence + "Items.dat", "B2\r\n");
        ASSERT_TRUE(Connect());
        EXPECT_NE(Oid(ItemsPath), itemsOid) << "a new session numbers the objects afresh";
        EXPECT_EQ(ReadWhole(ItemsPath), "B2\r\n");
        EXPECT_TRUE(ReadWhole(InventoryPath) == inventory);
        ASSERT_TRUE(FProvider->DeleteFile(ItemsPath));
        ASSERT_TRUE(FProvider->DeleteFile(InventoryPath));
        EXPECT_EQ(FStore.Names("Quillet/My Documents/Evidence"), std::vector<std::string>{});
        Disconnect();
    }
}

// Nothing reaches the device until the handle is closed, and then the whole object does; a
// file written again replaces the old one, which MTP cannot overwrite.
TEST_F(MtpProvider, SendsWholeObjectsWhenClosedAndReplacesOldOnes) {
    ASSERT_TRUE(Connect());
    const CeHandle file = Open(InventoryNewPath, GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    std::uint32_t written = 0;
    ASSERT_TRUE(FProvider->WriteFile(file, "first", 5, &written, nullptr));
    EXPECT_FALSE(FStore.Exists(Evidence + "Inventory.new")) << "no part of the object is sent";
    ASSERT_EQ(FProvider->SetFilePointer(file, 1, nullptr, FILE_BEGIN), 1u);
    ASSERT_TRUE(FProvider->SetEndOfFile(file));
    ASSERT_TRUE(FProvider->WriteFile(file, "ix", 2, &written, nullptr));
    ASSERT_TRUE(FProvider->CloseHandle(file));
    EXPECT_EQ(FStore.Content(Evidence + "Inventory.new"), "fix");

    ASSERT_TRUE(WriteWhole(InventoryNewPath, "second"));
    EXPECT_EQ(FStore.Names("Quillet/My Documents/Evidence"),
              (std::vector<std::string>{"Items.dat", "Inventory.new"}));
    EXPECT_EQ(FStore.Content(Evidence + "Inventory.new"), "second");

    // A folder is made and then found by listing, once.
    ASSERT_TRUE(FProvider->CreateDirectory(u"\\My Documents\\Archive"));
    EXPECT_TRUE(FStore.IsFolder("Quillet/My Documents/Archive"));
    EXPECT_FALSE(FProvider->CreateDirectory(u"\\My Documents\\archive"));
    EXPECT_EQ(FProvider->LastError(), ERROR_ALREADY_EXISTS);
    EXPECT_FALSE(FProvider->CreateDirectory(u"\\Nowhere\\Archive"));
    EXPECT_EQ(FProvider->LastError(), ERROR_PATH_NOT_FOUND);
    // A file of the new name is never replaced by a move.
    EXPECT_FALSE(FProvider->MoveFile(InventoryNewPath, ItemsPath));
    EXPECT_EQ(FProvider->LastError(), ERROR_ALREADY_EXISTS);
}

// A send that the device calls failed although it wrote the object is taken by the listing as
// done; the rename that then follows is refused and done by sending again, which fails the
// same way.
TEST_F(MtpProvider, ASendReportedFailedButWrittenWholeCountsAsDone) {
    FStore.RefusesRename = true;
    ASSERT_TRUE(Connect());
    FStore.SendsFailingAfterWriting = 2;
    ASSERT_TRUE(WriteWhole(InventoryNewPath, "KEY\r\nDESCRIPTION\r\n"));
    ASSERT_TRUE(FProvider->MoveFile(InventoryNewPath, InventoryPath)) << FProvider->LastError();
    EXPECT_EQ(FStore.Content(Evidence + "Inventory.dat"), "KEY\r\nDESCRIPTION\r\n");
    EXPECT_FALSE(FStore.Exists(Evidence + "Inventory.new"));
    EXPECT_EQ(FStore.SendsFailingAfterWriting, 0);
}

// A send that hangs until the handheld is pulled, and one that hangs past the deadline: the
// connection is over either way, Inventory.new stays whole, and no part of Inventory.dat is left.
// The next session finds the device as it was left.
TEST_F(MtpProvider, ASendThatHangsEndsTheConnectionAndLeavesNoPartialInventory) {
    struct TCase {
        const char* Name;
        bool PullDuringSend;
        bool HangWrites;
    };
    const TCase cases[] = {
        {"pulled while the send hangs, object written", true, true},
        {"pulled while the send hangs, nothing written", true, false},
        {"deadline passes, nothing written", false, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        FStore.Plug();
        FStore.RefusesRename = true;
        FProvider->SetDeadline(c.PullDuringSend ? 5s : 300ms, 0ms);
        ASSERT_TRUE(Connect());
        ASSERT_TRUE(WriteWhole(InventoryNewPath, "KEY\r\n"));
        FStore.SendsHangingUntilPulled = 1;
        FStore.HangWrites = c.HangWrites;
        std::thread puller;
        if (c.PullDuringSend) {
            puller = std::thread([this] {
                while (!FStore.SendWaiting()) {
                    std::this_thread::yield();
                }
                FStore.Pull();
            });
        }
        EXPECT_FALSE(FProvider->MoveFile(InventoryNewPath, InventoryPath));
        EXPECT_EQ(FProvider->LastError(), ERROR_DEVICE_NOT_CONNECTED);
        if (puller.joinable()) {
            puller.join();
        }
        EXPECT_EQ(Oid(ItemsPath), 0u) << "every call fails after";
        EXPECT_EQ(FProvider->LastError(), ERROR_DEVICE_NOT_CONNECTED);
        Disconnect();
        FStore.Pull();
        FStore.Plug();

        ASSERT_TRUE(Connect());
        EXPECT_EQ(ReadWhole(InventoryNewPath), "KEY\r\n");
        if (FStore.Exists(Evidence + "Inventory.dat")) {
            EXPECT_EQ(ReadWhole(InventoryPath), "KEY\r\n");
            FProvider->DeleteFile(InventoryPath);
        }
        FProvider->DeleteFile(InventoryNewPath);
        Disconnect();
    }
}

// Pulled in the middle of reading Items.dat: the read fails as "not connected", nothing half
// read is handed out, and the handle is dead for good.
TEST_F(MtpProvider, ADevicePulledMidReadFailsTheReadAndEveryCallAfter) {
    FStore.PutFile(Evidence + "Items.dat", std::string(50000, 'S'));
    ASSERT_TRUE(Connect());
    const CeHandle file = Open(ItemsPath, GENERIC_READ, OPEN_EXISTING);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    FStore.ReadsPullingDevice = 1;
    FStore.PullAfterBytes = 20000;
    char buffer[4096];
    std::uint32_t read = 99;
    EXPECT_FALSE(FProvider->ReadFile(file, buffer, sizeof(buffer), &read, nullptr));
    EXPECT_EQ(read, 0u);
    EXPECT_EQ(FProvider->LastError(), ERROR_DEVICE_NOT_CONNECTED);
    EXPECT_FALSE(FProvider->ReadFile(file, buffer, sizeof(buffer), &read, nullptr));
    EXPECT_EQ(FProvider->LastError(), ERROR_DEVICE_NOT_CONNECTED);
    EXPECT_FALSE(FProvider->CloseHandle(file));
    EXPECT_FALSE(FProvider->DeleteFile(ItemsPath));
    EXPECT_EQ(FProvider->LastError(), ERROR_DEVICE_NOT_CONNECTED);
    EXPECT_TRUE(FStore.Exists(Evidence + "Items.dat"));
}

// Only the handheld the notifier named is served; with none named and no notifier, the first
// device found. A device without the folder is docked, with nothing in it to find.
TEST_F(MtpProvider, ServesTheNamedDeviceOnly) {
    RAPIINIT init{sizeof(RAPIINIT), -1, -1};
    EXPECT_FALSE(FProvider->UseHandheld(THandheld::FromKey(QStringLiteral("mtp:2:9"))));
    ASSERT_EQ(FProvider->RapiInitEx(&init), S_OK);
    ++FInits;
    EXPECT_FALSE(Signalled(init.heRapiInit));
    Disconnect();

    EXPECT_FALSE(FProvider->UseHandheld(THandheld{}, false));
    ASSERT_EQ(FProvider->RapiInitEx(&init), S_OK);
    ++FInits;
    EXPECT_TRUE(Signalled(init.heRapiInit));
    EXPECT_NE(FProvider->DeviceFacts().indexOf(QStringLiteral("In-memory handheld")), -1)
        << FProvider->DeviceFacts().toStdString();
    Disconnect();

    FProvider->SetFolder(QStringLiteral("Elsewhere"));
    ASSERT_TRUE(Connect());
    EXPECT_EQ(Oid(ItemsPath), 0u);
    EXPECT_EQ(FProvider->LastError(), ERROR_PATH_NOT_FOUND);
}

} // namespace
