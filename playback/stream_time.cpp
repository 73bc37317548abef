// The stream time query: the date and time of the frame on display, packed into 32 bits,
// with an integer division fault inside the library turned into an error result.
#include <cstring>

#include "error/error_registry.h"
#include "platform/fault_guard.h"
#include "playback/playback.h"
#include "plugin/channel.h"

namespace playback {
namespace {

constexpr int32_t kQueryDateTime = 1;

struct Query {
    int32_t port;
    StreamDateTime time;
    int32_t returned;
    uint64_t result;
};

void run_query(void* context) {
    auto* q = static_cast<Query*>(context);
    const int32_t status = playsdk().query_info(q->port, kQueryDateTime,
                                                reinterpret_cast<char*>(&q->time),
                                                static_cast<int32_t>(sizeof q->time),
                                                &q->returned);
    if (status == 1) {
        q->result = pack_stream_time(q->time);
        return;
    }
    ZOL_OutputDebug("PLAY_QueryInfo failed");
    q->result = static_cast<uint64_t>(static_cast<int64_t>(status));
}

}  // namespace

uint32_t pack_stream_time(const StreamDateTime& t) {
    // Fields are not masked: a value too large for its width spills into the next field.
    return ((t.year - 2000u) << 26) | (t.month << 22) | (t.day << 17) | (t.hour << 12) |
           (t.minute << 6) | t.second;
}

uint64_t special_data(CPlayChannel& ch) {
    Query q;
    ZOL_ZeroMemory(&q.time, sizeof q.time);
    q.returned = 0;
    q.result = 0;
    q.port = playing_port(ch);
    if (q.port < 0) return 0;
    if (plat::run_catching_int_divide(&run_query, &q)) {
        ZOL_OutputDebugString("QPLAY: GetSpecialData with playctrl catch exception!");
        record_error(PLUGIN_ERR_EXCEPTION);
        return 0;
    }
    return q.result;
}

}  // namespace playback
