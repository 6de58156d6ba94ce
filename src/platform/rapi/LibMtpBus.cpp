/*
 * Adapts libmtp to the IMtpBus and IMtpDevice interfaces. TLibMtpBus scans the raw USB devices
 * libmtp detects and opens one uncached; the TLibMtpDevice it returns owns that handle and
 * translates storages and listings into the plain TMtp structs. File contents move between a
 * std::string and the device through the PutData and GetData callbacks. Most device calls clear
 * libmtp's error stack when done, so that List can tell a failed listing from an empty one by its
 * own errors alone. Abandon sets an atomic flag that the Progress callback reads between blocks,
 * which stops a running transfer.
 */
#include "platform/rapi/LibMtpBus.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <libmtp.h>
#include <mutex>

namespace {

std::once_flag GInitOnce;

void InitLibMtp() {
    // libmtp is initialised once per process, however many buses are made; call_once also makes a
    // second thread constructing a bus wait until the first has finished.
    std::call_once(GInitOnce, [] { LIBMTP_Init(); });
}

// libmtp hands back strings allocated with malloc that the caller must free; a null answer becomes
// an empty string.
std::string Take(char* AText) {
    std::string text = AText ? AText : "";
    std::free(AText);
    return text;
}

struct TReadState {
    std::string* Out;
};

// libmtp calls this with each block it receives; the whole block is appended and reported as
// taken, so Out ends up holding the object from first byte to last.
uint16_t PutData(void*, void* APriv, uint32_t ASendLen, unsigned char* AData, uint32_t* APutLen) {
    static_cast<TReadState*>(APriv)->Out->append(reinterpret_cast<const char*>(AData), ASendLen);
    *APutLen = ASendLen;
    return LIBMTP_HANDLER_RETURN_OK;
}

struct TSendState {
    const std::string* Data;
    std::size_t Offset = 0;
};

// Hands libmtp at most AWantLen bytes, starting where the last call stopped. For a 10-byte object
// asked for 8 bytes at a time: 8 bytes, then 2, then 0 once Offset reaches the size.
uint16_t GetData(void*, void* APriv, uint32_t AWantLen, unsigned char* AData, uint32_t* AGotLen) {
    auto* state = static_cast<TSendState*>(APriv);
    const std::size_t left = state->Data->size() - state->Offset;
    const std::size_t n = std::min<std::size_t>(left, AWantLen);
    std::memcpy(AData, state->Data->data() + state->Offset, n);
    state->Offset += n;
    *AGotLen = static_cast<uint32_t>(n);
    return LIBMTP_HANDLER_RETURN_OK;
}

class TLibMtpDevice : public IMtpDevice {
public:
    explicit TLibMtpDevice(LIBMTP_mtpdevice_t* ADevice) : FDevice(ADevice) {}
    // The unique_ptr returned by Open owns the device handle, and destroying it releases the
    // handle.
    ~TLibMtpDevice() override { LIBMTP_Release_Device(FDevice); }

    TMtpDeviceFacts Facts() override {
        TMtpDeviceFacts facts;
        facts.Manufacturer = Take(LIBMTP_Get_Manufacturername(FDevice));
        facts.Model = Take(LIBMTP_Get_Modelname(FDevice));
        facts.Serial = Take(LIBMTP_Get_Serialnumber(FDevice));
        facts.Version = Take(LIBMTP_Get_Deviceversion(FDevice));
        return facts;
    }

    bool Storages(std::vector<TMtpStorage>& AOut) override {
        AOut.clear();
        // This asks the device for its storages again; on failure AOut stays empty and the stale
        // error is cleared.
        if (LIBMTP_Get_Storage(FDevice, LIBMTP_STORAGE_SORTBY_NOTSORTED) != 0) {
            Clear();
            return false;
        }
        for (LIBMTP_devicestorage_t* s = FDevice->storage; s; s = s->next) {
            AOut.push_back(TMtpStorage{s->id, s->StorageDescription ? s->StorageDescription : "",
                                       s->MaxCapacity, s->FreeSpaceInBytes});
        }
        return true;
    }

    bool List(std::uint32_t AStorage, std::uint32_t AParent,
              std::vector<TMtpObject>& AOut) override {
        AOut.clear();
        LIBMTP_file_t* files = LIBMTP_Get_Files_And_Folders(FDevice, AStorage, AParent);
        // An empty folder and a failed listing both come back empty; the error stack tells.
        const bool failed = !files && LIBMTP_Get_Errorstack(FDevice) != nullptr;
        // This must come after the failure check above, which relies on the stack having been
        // empty when the listing started.
        Clear();
        while (files) {
            // The successor is saved first because LIBMTP_destroy_file_t frees the whole entry,
            // including its link.
            LIBMTP_file_t* next = files->next;
            TMtpObject object;
            object.Id = files->item_id;
            object.Parent = files->parent_id;
            object.Storage = files->storage_id;
            object.Name = files->filename ? files->filename : "";
            object.Folder = files->filetype == LIBMTP_FILETYPE_FOLDER;
            object.Size = files->filesize;
            object.Modified = static_cast<std::int64_t>(files->modificationdate);
            AOut.push_back(std::move(object));
            LIBMTP_destroy_file_t(files);
            files = next;
        }
        return !failed;
    }

    bool Read(std::uint32_t AId, std::string& AOut) override {
        AOut.clear();
        TReadState state{&AOut};
        const int result =
            LIBMTP_Get_File_To_Handler(FDevice, AId, PutData, &state, Progress, this);
        Clear();
        return result == 0;
    }

    bool Send(std::uint32_t AStorage, std::uint32_t AParent, const std::string& AName,
              const std::string& AData, std::uint32_t& ANewId) override {
        LIBMTP_file_t* file = LIBMTP_new_file_t();
        // The copy belongs to the file struct and is freed together with it by
        // LIBMTP_destroy_file_t below.
        file->filename = strdup(AName.c_str());
        file->filesize = AData.size();
        file->filetype = LIBMTP_FILETYPE_UNKNOWN;
        file->parent_id = AParent;
        file->storage_id = AStorage;
        TSendState state{&AData};
        const int result =
            LIBMTP_Send_File_From_Handler(FDevice, GetData, &state, file, Progress, this);
        // libmtp writes the object's new id into the struct; it is read back whether or not the
        // send succeeded.
        ANewId = file->item_id;
        LIBMTP_destroy_file_t(file);
        Clear();
        return result == 0;
    }

    bool Delete(std::uint32_t AId) override {
        const int result = LIBMTP_Delete_Object(FDevice, AId);
        Clear();
        return result == 0;
    }

    bool Rename(std::uint32_t AId, const std::string& ANewName) override {
        // Renaming in libmtp takes a file struct rather than an id, so the object's metadata is
        // fetched first; an unknown id gives false.
        LIBMTP_file_t* file = LIBMTP_Get_Filemetadata(FDevice, AId);
        if (!file) {
            Clear();
            return false;
        }
        const int result = LIBMTP_Set_File_Name(FDevice, file, ANewName.c_str());
        LIBMTP_destroy_file_t(file);
        Clear();
        return result == 0;
    }

    bool CreateFolder(std::uint32_t AStorage, std::uint32_t AParent, const std::string& AName,
                      std::uint32_t& ANewId) override {
        // LIBMTP_Create_Folder takes a non-const char*, so it gets a copy it may write to. A
        // returned id of 0 means no folder was made.
        std::string name = AName;
        ANewId = LIBMTP_Create_Folder(FDevice, name.data(), AParent, AStorage);
        Clear();
        return ANewId != 0;
    }

    // The flag is never reset, so every later transfer on this device stops at its first progress
    // check.
    void Abandon() override { FAbandoned = true; }

private:
    // A transfer asks here between blocks: an abandoned session stops it.
    static int Progress(uint64_t, uint64_t, void const* const AData) {
        // A nonzero answer tells libmtp to cancel the transfer.
        return static_cast<const TLibMtpDevice*>(AData)->FAbandoned.load() ? 1 : 0;
    }

    void Clear() { LIBMTP_Clear_Errorstack(FDevice); }

    LIBMTP_mtpdevice_t* FDevice;
    std::atomic<bool> FAbandoned{false};
};

class TLibMtpBus : public IMtpBus {
public:
    TLibMtpBus() { InitLibMtp(); }

    std::unique_ptr<IMtpDevice> Open(int ABus, int AAddress) override {
        LIBMTP_raw_device_t* devices = nullptr;
        int count = 0;
        // A failed detection opens nothing. With AAddress 0, the first detected device that opens
        // is taken, and a device that fails to open is passed over for the next one.
        if (LIBMTP_Detect_Raw_Devices(&devices, &count) != LIBMTP_ERROR_NONE) {
            return nullptr;
        }
        std::unique_ptr<IMtpDevice> opened;
        for (int i = 0; i < count && !opened; ++i) {
            if (AAddress == 0 || (static_cast<int>(devices[i].bus_location) == ABus &&
                                  devices[i].devnum == AAddress)) {
                if (LIBMTP_mtpdevice_t* device = LIBMTP_Open_Raw_Device_Uncached(&devices[i])) {
                    opened = std::make_unique<TLibMtpDevice>(device);
                }
            }
        }
        // The array from LIBMTP_Detect_Raw_Devices is the caller's to free, and is freed whether a
        // device opened or not.
        std::free(devices);
        return opened;
    }

    bool IsMtpDevice(int ABus, int AAddress) override {
        // A result of 1 means the device answers as MTP.
        return LIBMTP_Check_Specific_Device(ABus, AAddress) == 1;
    }

    bool FirstDevice(int& ABus, int& AAddress) override {
        LIBMTP_raw_device_t* devices = nullptr;
        int count = 0;
        // Detection order decides which device is first; the array is freed on the failure path
        // too, and it may still be null there.
        if (LIBMTP_Detect_Raw_Devices(&devices, &count) != LIBMTP_ERROR_NONE || count == 0) {
            std::free(devices);
            return false;
        }
        ABus = static_cast<int>(devices[0].bus_location);
        AAddress = devices[0].devnum;
        std::free(devices);
        return true;
    }
};

} // namespace

std::unique_ptr<IMtpBus> MakeLibMtpBus() {
    return std::make_unique<TLibMtpBus>();
}
