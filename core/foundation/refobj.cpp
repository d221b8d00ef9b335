#include "core/foundation/refobj.h"

std::atomic<int32_t> RefObj::mGlobalRefCount{0};

RefObj::RefObj() : mRefCount(1) {
    mGlobalRefCount.fetch_add(1, std::memory_order_relaxed);
}

RefObj::~RefObj() = default;

void RefObj::addRef() {
    mRefCount.fetch_add(1, std::memory_order_relaxed);
    mGlobalRefCount.fetch_add(1, std::memory_order_relaxed);
}

void RefObj::release() {
    mGlobalRefCount.fetch_sub(1, std::memory_order_relaxed);
    // acq_rel: every write made through other references happens-before the deletion.
    if (mRefCount.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        onObjRelease();
    }
}

int32_t RefObj::refCount() const {
    return mRefCount.load(std::memory_order_relaxed);
}

int32_t RefObj::globalRefCount() {
    return mGlobalRefCount.load(std::memory_order_relaxed);
}

void RefObj::onObjRelease() {
    delete this;
}
