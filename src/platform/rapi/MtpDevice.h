#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// What the MTP provider needs of a device: the few object operations MTP offers. Objects have
// ids, not paths, and a device gives new ids in each session. There is no open-seek-write: an
// object is sent whole. libmtp stands behind it in the provider library; an in-memory object
// store stands in for it in tests and benchmarks.
//
// Threads: a device is used by one thread at a time (the provider's worker), but Abandon may be
// called from any thread to make a call that hangs return.

inline constexpr std::uint32_t MtpRootParent = 0xFFFFFFFFu; // the parent of a storage's top

struct TMtpObject {
    std::uint32_t Id = 0;
    std::uint32_t Parent = MtpRootParent;
    std::uint32_t Storage = 0;
    std::string Name;
    bool Folder = false;
    std::uint64_t Size = 0;
    std::int64_t Modified = 0; // seconds since 1970
};

struct TMtpStorage {
    std::uint32_t Id = 0;
    std::string Description;
    std::uint64_t Capacity = 0;
    std::uint64_t Free = 0;
};

struct TMtpDeviceFacts {
    std::string Manufacturer;
    std::string Model;
    std::string Serial;
    std::string Version;
};

// Every operation answers true when the device said it was done. A false answer is only the
// device's word: the provider looks at a listing to learn what really happened.
class IMtpDevice {
public:
    virtual ~IMtpDevice() = default;
    virtual TMtpDeviceFacts Facts() = 0;
    virtual bool Storages(std::vector<TMtpStorage>& AOut) = 0;
    // The objects directly in AParent (MtpRootParent for the storage's top).
    virtual bool List(std::uint32_t AStorage, std::uint32_t AParent,
                      std::vector<TMtpObject>& AOut) = 0;
    virtual bool Read(std::uint32_t AId, std::string& AOut) = 0;
    virtual bool Send(std::uint32_t AStorage, std::uint32_t AParent, const std::string& AName,
                      const std::string& AData, std::uint32_t& ANewId) = 0;
    virtual bool Delete(std::uint32_t AId) = 0;
    virtual bool Rename(std::uint32_t AId, const std::string& ANewName) = 0;
    virtual bool CreateFolder(std::uint32_t AStorage, std::uint32_t AParent,
                              const std::string& AName, std::uint32_t& ANewId) = 0;
    // The session is given up: a call still waiting on the device should return soon.
    virtual void Abandon() {}
};

// Opens MTP devices. Address 0 means the first device found.
class IMtpBus {
public:
    virtual ~IMtpBus() = default;
    virtual std::unique_ptr<IMtpDevice> Open(int ABus, int AAddress) = 0;
    // Whether the USB device at ABus/AAddress speaks MTP.
    virtual bool IsMtpDevice(int ABus, int AAddress) = 0;
    // The first MTP device present, or false.
    virtual bool FirstDevice(int& ABus, int& AAddress) = 0;
};
