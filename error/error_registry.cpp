#include "error/error_registry.h"

#include <atomic>
#include <new>

#include "platform/os.h"
#include "playplugin.h"

namespace {

// Constructed at load, before any export can run (the platform's critical section), and
// destroyed at unload; the instance itself is never destroyed.
ZOL_Mutex g_creation_lock;
std::atomic<CPlaySDKError*> g_instance{nullptr};

// The slot this thread found under its id, with the fork count of then: a forked child's
// thread has a new id and so looks its slot up again. (One thread-local read a call, not
// two: the id itself is not needed to know the slot still holds.)
struct KnownSlot {
    uint32_t forks = 0;
    CPlaySDKError::Slot* slot = nullptr;
};
thread_local KnownSlot t_known;

}  // namespace

template <>
CPlaySDKError* singleton<CPlaySDKError>::instance() {
    CPlaySDKError* registry = g_instance.load(std::memory_order_acquire);
    if (registry) return registry;
    ZOL_Guard hold(&g_creation_lock);
    registry = g_instance.load(std::memory_order_relaxed);
    if (!registry) {
        try {
            registry = new CPlaySDKError;
        } catch (...) {
            return nullptr;
        }
        g_instance.store(registry, std::memory_order_release);
    }
    return registry;
}

CPlaySDKError::CPlaySDKError() {
    static const std::pair<int32_t, int32_t> kTranslation[] = {
        {0, PLUGIN_ERR_NONE}, {3, 8002}, {41, 8006}, {8, 8007}, {40, 8011},
        {PLUGIN_ERR_NOT_OPEN, PLUGIN_ERR_NOT_OPEN},
        {PLUGIN_ERR_UNSUPPORTED, PLUGIN_ERR_UNSUPPORTED},
    };
    for (const auto& pair : kTranslation) m_translation.insert(pair);
}

CPlaySDKError::Slot* CPlaySDKError::ThisThreadsSlotLocked() {
    KnownSlot& known = t_known;
    if (known.slot && known.forks == plat::fork_generation()) return known.slot;
    const uint32_t thread = plat::current_thread_id();
    try {
        // A thread that reuses the id of an ended one finds its entry, as with any map.
        Slot* slot = &m_lastError[thread];
        known = KnownSlot{plat::fork_generation(), slot};
        return slot;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

CPlaySDKError::Slot* CPlaySDKError::ThisThreadsSlot() {
    const KnownSlot& known = t_known;
    if (known.slot && known.forks == plat::fork_generation()) return known.slot;
    ZOL_Guard guard(&m_lock);
    return ThisThreadsSlotLocked();
}

void CPlaySDKError::Record(int32_t code) {
    ZOL_Guard guard(&m_lock);
    auto found = m_translation.find(code);
    const int32_t stored = found != m_translation.end() ? found->second : code;
    // Out of memory: the thread keeps its previous last error.
    if (Slot* slot = ThisThreadsSlotLocked()) slot->code.store(stored, std::memory_order_relaxed);
}

int32_t CPlaySDKError::Read() {
    // An entry holding 0 reads as no entry, so a first read may add one.
    Slot* slot = ThisThreadsSlot();
    if (!slot) return 0;
    const int32_t code = slot->code.load(std::memory_order_relaxed);
    if (code != 0) slot->code.store(0, std::memory_order_relaxed);
    return code;
}

void CPlaySDKError::Clear() {
    ZOL_Guard guard(&m_lock);
    for (auto& entry : m_lastError) entry.second.code.store(0, std::memory_order_relaxed);
    m_translation.clear();
}

void record_error(int32_t code) {
    if (CPlaySDKError* registry = CPlaySDKError::instance()) registry->Record(code);
}

int32_t read_last_error() {
    CPlaySDKError* registry = CPlaySDKError::instance();
    return registry ? registry->Read() : 0;
}

void clear_errors() {
    if (CPlaySDKError* registry = CPlaySDKError::instance()) registry->Clear();
}
