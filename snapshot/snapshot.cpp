// Snapshot jobs: single shot on the caller's thread, timed burst on the channel's worker
// thread, frames cut from the display path (armed here, taken in capture_frame).
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "error/error_registry.h"
#include "platform/os.h"
#include "plugin/channel.h"
#include "snapshot/snapshot.h"

namespace snapshot {
namespace {

constexpr auto kRelaxed = std::memory_order_relaxed;
constexpr int32_t kModeSingle = 0;
constexpr int32_t kModeBurst = 1;
constexpr int32_t kModeFrames = 2;
constexpr int32_t kModeSingleAlias = 3;
constexpr size_t kFieldSize = sizeof(SnapParam::folder);
constexpr uint32_t kPauseSleepMs = 10;
// Names a single shot draws at most before it gives up on finding a free one.
constexpr int kMaxDraws = 1000;

// The host's strings are NUL-terminated by contract; one that is not is read only within
// its 260 bytes.
std::string field(const char (&text)[kFieldSize]) {
    const void* nul = std::memchr(text, '\0', kFieldSize);
    const size_t length = nul ? static_cast<const char*>(nul) - text : kFieldSize;
    return std::string(text, length);
}

struct Capture {
    int32_t result;  // 0 written, -1 not
    int32_t code;    // 0 written, else the library's global last error
};

// A failed write may leave a cut-short picture at its name; the file goes unless one was there
// before the call, which is not the library's to lose.
void remove_partial(const char* path, bool existed) {
    if (!existed) plat::remove_file(path);
}

// The library's format code runs the other way from the record's: 1 JPEG, 0 BMP.
Capture port_capture(CPlayChannel& ch, const char* path, bool jpeg) {
    const PlaySdk& sdk = playsdk();
    const int32_t port = ch.m_port.load(kRelaxed);
    const bool existed = plat::path_exists(path);
    int32_t written;
    if (jpeg) {
        ZOL_Guard guard(&global_capture_lock());
        written = sdk.capture_picture(port, path, 1);
    } else {
        written = sdk.capture_picture(port, path, 0);
    }
    if (written == 1) return {0, 0};
    remove_partial(path, existed);
    const int32_t code = static_cast<int32_t>(sdk.get_global_last_error());
    record_error(code);
    return {-1, code};
}

void report(CPlayChannel& ch, const char* path, int32_t code) {
    if (SnapDoneCallback cb = ch.m_snapCallback.load(kRelaxed))
        cb(0, path, code, &ch.m_snapParam, ch.m_snapUser.load(kRelaxed));
}

bool active(const CPlayChannel& ch) {
    return ch.m_snapActive.load(std::memory_order_acquire) != 0;
}

void finish_job(CPlayChannel& ch) {
    ch.m_snapActive.store(0, std::memory_order_release);
}

int32_t single_shot(CPlayChannel& ch) {
    if (!active(ch)) {
        finish_job(ch);
        return -1;
    }
    const SnapParam& p = ch.m_snapParam;
    const bool jpeg = p.format == 0;
    const std::string folder = field(p.folder);
    const std::string prefix = field(p.prefix);
    char name[256];
    // A single shot's name is only a random number: it is drawn again while a file of that
    // name exists (an earlier run's pictures), so that none is overwritten.
    auto draw = [&]() -> bool {
        std::memset(name, 0, sizeof name);
        const int length = std::snprintf(name, sizeof name, "%s%s_%d%s", folder.c_str(),
                                         prefix.c_str(), plat::random_number(),
                                         jpeg ? ".jpg" : ".bmp");
        return length >= 0 && static_cast<size_t>(length) < sizeof name;
    };
    Capture shot{-1, -1};
    bool fits = draw();
    for (int tries = 1; fits && plat::path_exists(name) && tries < kMaxDraws; ++tries) fits = draw();
    // A name that does not fit is not written under a shortened name.
    if (fits) {
        shot = port_capture(ch, name, jpeg);
        if (shot.result != 0 && shot.code == 0) shot.code = -1;
    }
    report(ch, name, shot.code);
    finish_job(ch);
    return shot.result;
}

void burst(CPlayChannel& ch) {
    const SnapParam& p = ch.m_snapParam;
    const int32_t pictures = p.count;
    const bool jpeg = p.format == 0;
    const std::string folder = field(p.folder);
    const std::string prefix = field(p.prefix);
    for (int32_t i = 0; i < pictures; ++i) {
        if (!active(ch)) break;
        const std::string path =
            build_path(ch, folder.c_str(), prefix.c_str(), jpeg ? "jpg" : "bmp");
        const Capture shot = port_capture(ch, path.c_str(), jpeg);
        report(ch, path.c_str(), shot.code);
        // Hold while paused; a stop ends the hold too, so that it never waits for a resume.
        while (ch.m_paused.load(kRelaxed) == 1 && ch.m_playing.load(kRelaxed) == 1 && active(ch))
            ZOL_Sleep(kPauseSleepMs);
        if (pictures > 1 && i < pictures - 1 && active(ch)) {
            if (ZOL_WaitForSingleObject(ch.m_snapStopEvent,
                                        static_cast<int32_t>(p.interval)) == 0)
                break;
        }
    }
    finish_job(ch);
}

// The channel whose burst runs on this thread: a host callback on the worker that stops or
// starts a job must not wait for, or hand over, the very thread it runs on.
thread_local const CPlayChannel* t_burst_channel = nullptr;

bool on_own_worker(const CPlayChannel& ch) {
    return t_burst_channel == &ch;
}

uint32_t burst_thread_entry(void* arg) {
    if (!arg) return 0;
    auto& ch = *static_cast<CPlayChannel*>(arg);
    t_burst_channel = &ch;
    try {
        burst(ch);
    } catch (...) {
        // Out of memory for a path: the burst ends here rather than the process.
        finish_job(ch);
    }
    t_burst_channel = nullptr;
    return 0;
}

// Constructed when the module is loaded, before any export can run.
ZOL_Mutex g_capture_lock;

}  // namespace

ZOL_Mutex& global_capture_lock() {
    return g_capture_lock;
}

namespace {

// The job's own work, with a failure to allocate its paths turned into the end of the job:
// the host gets a result, and the channel is never left busy.
int32_t run_job(CPlayChannel& ch) {
    switch (ch.m_snapParam.mode) {
    case kModeSingle:
    case kModeSingleAlias:
        return single_shot(ch);
    case kModeBurst:
        ch.m_snapThread = ZOL_Thread_Create(&burst_thread_entry, &ch, 0, 0, 0, 0);
        if (!ch.m_snapThread) {
            finish_job(ch);
            return -1;
        }
        return 0;
    case kModeFrames:
        ch.ArmCapture();
        return 0;
    default:
        finish_job(ch);
        return -1;
    }
}

}  // namespace

int32_t start(CPlayChannel& ch, const SnapParam* param, SnapDoneCallback cb, void* user) {
    const int32_t port = playing_port(ch);
    if (port < 0) return -1;
    if (active(ch) && ch.m_snapParam.mode == kModeFrames) {
        ch.DisarmCapture();
        finish_job(ch);
    }
    // On its own burst worker the job has not ended yet, even after a stop from the callback.
    if (active(ch) || !param || on_own_worker(ch)) {
        record_error(PLUGIN_ERR_PARAM);
        return -1;
    }
    // A burst that ended, or that a stop from its own callback is ending, is joined before
    // anything of the new job is written: it must never run on into the new job.
    if (ch.m_snapThread) {
        ZOL_Thread_Wait(ch.m_snapThread);
        ch.m_snapThread = nullptr;
    }
    ZOL_ResetEvent(ch.m_snapStopEvent);
    {
        // The display thread reads the record while capture is still armed from an ended
        // frame-mode job: it must never see it half written.
        ZOL_Guard guard(&ch.m_captureLock);
        ch.m_snapCallback.store(cb, kRelaxed);
        ch.m_snapUser.store(user, kRelaxed);
        ch.m_snapActive.store(1, std::memory_order_release);
        std::memcpy(&ch.m_snapParam, param, sizeof ch.m_snapParam);
    }
    try {
        return run_job(ch);
    } catch (...) {
        finish_job(ch);
        return -1;
    }
}

int32_t stop(CPlayChannel& ch) {
    ZOL_SetEvent(ch.m_snapStopEvent);
    ch.DisarmCapture();
    finish_job(ch);
    // From the burst's own callback: the worker ends at its next test of the flag, and the
    // host's next stop, start or free joins it.
    if (!on_own_worker(ch) && ch.m_snapThread) {
        ZOL_Thread_Wait(ch.m_snapThread);
        ch.m_snapThread = nullptr;
    }
    return 0;
}

void capture_frame(CPlayChannel& ch, char* data, int32_t size, int32_t width, int32_t height,
                   int32_t type) {
    SnapParam& p = ch.m_snapParam;
    if (!active(ch) || p.mode != kModeFrames) return;
    ZOL_Guard guard(&global_capture_lock());
    if (p.count == INT32_MIN) return;  // already far below zero; lowering it would overflow
    p.count -= 1;
    if (p.count < 0) return;
    if (p.count == 0) finish_job(ch);
    const bool jpeg = p.format == 0;
    const std::string path =
        build_path(ch, field(p.folder).c_str(), field(p.prefix).c_str(), jpeg ? "jpg" : "bmp");
    const PlaySdk& sdk = playsdk();
    const bool existed = plat::path_exists(path.c_str());
    int32_t converted;
    if (jpeg) {
        const int32_t quality = p.quality < 0 ? 0 : p.quality > 100 ? 100 : p.quality;
        converted = sdk.convert_to_jpeg_file(data, width, height, type, quality, path.c_str());
    } else {
        converted = sdk.convert_to_bmp_file(data, size, width, height, type, path.c_str());
    }
    if (converted != 1) remove_partial(path.c_str(), existed);
    if (!ch.m_snapCallback.load(kRelaxed)) return;
    if (converted == 0) record_error(static_cast<int32_t>(sdk.get_global_last_error()));
    const int32_t code = converted == 1 ? 0 : static_cast<int32_t>(sdk.get_global_last_error());
    report(ch, path.c_str(), code);
}

}  // namespace snapshot
