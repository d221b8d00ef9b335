#pragma once
// Intrusive reference counting with a process-wide tally of references.
// Owner: whoever holds a reference; the last release() deletes the object (or recycles it
// through an onObjRelease() override). Counts are atomic: references may be taken and
// dropped on any thread.

#include <atomic>
#include <cstdint>

class RefObj {
public:
    RefObj();
    virtual ~RefObj();

    RefObj(const RefObj&) = delete;
    RefObj& operator=(const RefObj&) = delete;

    virtual void addRef();
    // Must not touch the object afterwards: this may have been the last reference.
    virtual void release();
    virtual int32_t refCount() const;

    // Sum of the reference counts of all live RefObj objects.
    static int32_t globalRefCount();

protected:
    // Called once when the count reaches zero; deletes the object by default.
    virtual void onObjRelease();

private:
    std::atomic<int32_t> mRefCount;
    static std::atomic<int32_t> mGlobalRefCount;
};
