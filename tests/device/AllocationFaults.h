#pragma once

// Makes one allocation through operator new fail with std::bad_alloc: the AFailAt-th one after
// construction that Qt does not make itself, counted across threads, until the object is
// disarmed or destroyed. The test
// binary that links AllocationFaults.cpp replaces the global operator new for this.
class TAllocationFault {
public:
    explicit TAllocationFault(long AFailAt);
    ~TAllocationFault();
    TAllocationFault(const TAllocationFault&) = delete;
    TAllocationFault& operator=(const TAllocationFault&) = delete;

    void Disarm();
    // Whether the failing allocation has happened.
    bool Struck() const;
};
