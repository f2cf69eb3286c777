// The shared configuration segment, attached (and so locked) for a scope.
#pragma once

#include "tarmel.h"

namespace tarmeld {

class SegmentLock {
public:
    SegmentLock() : shm_(static_cast<TARMEL_SHM *>(tarmel_attach_shm())) {}
    ~SegmentLock()
    {
        if (shm_ != nullptr) {
            tarmel_detach_shm(shm_);
        }
    }
    SegmentLock(const SegmentLock &) = delete;
    SegmentLock &operator=(const SegmentLock &) = delete;
    TARMEL_SHM *operator->() const { return shm_; }
    explicit operator bool() const { return shm_ != nullptr; }

private:
    TARMEL_SHM *shm_;
};

} // namespace tarmeld
