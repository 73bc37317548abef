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

void CPlaySDKError::Record(int32_t code) {
    const uint32_t thread = plat::current_thread_id();
    ZOL_Guard guard(&m_lock);
    auto found = m_translation.find(code);
    const int32_t stored = found != m_translation.end() ? found->second : code;
    try {
        m_lastError[thread] = stored;
    } catch (const std::bad_alloc&) {
        // Out of memory: the thread keeps its previous last error.
    }
}

int32_t CPlaySDKError::Read() {
    const uint32_t thread = plat::current_thread_id();
    ZOL_Guard guard(&m_lock);
    auto found = m_lastError.find(thread);
    if (found == m_lastError.end()) return 0;
    const int32_t code = found->second;
    found->second = 0;
    return code;
}

void CPlaySDKError::Clear() {
    ZOL_Guard guard(&m_lock);
    m_lastError.clear();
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
