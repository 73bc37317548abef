// The process-wide error registry: translation of the play library's error codes into the
// host's numbering, and one last error per calling thread.
//
// Lock order (process-wide): channel m_captureLock > global capture lock > registry lock.
// The creation lock and the registry lock are never held together.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>

#include "platform/zol.h"

template <class T>
class singleton {
public:
    virtual ~singleton() = default;
    // Returns the one instance, creating it on first use (double-checked under the
    // creation lock); null only when it could not be allocated.
    static T* instance();

protected:
    singleton() = default;
};

class CPlaySDKError : public singleton<CPlaySDKError> {
public:
    CPlaySDKError();
    ~CPlaySDKError() override = default;

    // Translates code and stores it as the calling thread's last error. Never fails for the
    // caller: an entry that cannot be added for lack of memory is dropped.
    void Record(int32_t code);
    // The calling thread's last error (0 when none), which is reset to 0.
    int32_t Read();
    // Empties both tables; from then on codes are stored untranslated.
    void Clear();

    // One thread's last error, on a cache line of its own so that threads reading their own
    // never share a line.
    struct alignas(64) Slot {
        std::atomic<int32_t> code{0};
    };

private:
    // The calling thread's slot, added if it has none; null only for lack of memory.
    // Takes the registry lock unless this thread already knows its slot.
    Slot* ThisThreadsSlot();
    Slot* ThisThreadsSlotLocked();

    ZOL_Mutex m_lock;
    std::map<int32_t, int32_t> m_translation;
    // Entries are never removed (Clear zeroes them): each thread keeps the address of its own
    // and reads and resets it without the lock. Only its own thread writes a slot, except
    // Clear, which writes 0.
    std::map<uint32_t, Slot> m_lastError;
};

// Shorthands used on every failure path.
void record_error(int32_t code);
int32_t read_last_error();
void clear_errors();
