// Snapshot jobs (single, burst, frames from the display path), their file names and
// folders, and the global capture lock.
//
// Lock order: channel m_captureLock > global capture lock > registry lock.
#pragma once

#include <cstdint>
#include <string>

#include "platform/zol.h"
#include "playplugin.h"

class CPlayChannel;

namespace snapshot {

int32_t start(CPlayChannel& ch, const SnapParam* param, SnapDoneCallback cb, void* user);
// Ends any job: signals the stop event, disarms capture, joins the burst worker. Once it
// returns no further callback comes for the job.
int32_t stop(CPlayChannel& ch);

// Called by the display dispatch with m_captureLock held while capture is armed.
void capture_frame(CPlayChannel& ch, char* data, int32_t size, int32_t width, int32_t height,
                   int32_t type);

// Serialises all frame captures and JPEG port captures of the process.
ZOL_Mutex& global_capture_lock();

// folder + separator + prefix + "_<thread>_<channel as 16 hex digits>_<seconds><seq>.<ext>",
// after creating the folder. folder, prefix and extension may be null.
std::string build_path(CPlayChannel& ch, const char* folder, const char* prefix,
                       const char* extension);
// Creates every missing level of path; a last component with a dot is taken for a file name.
void create_folder(const char* path);

}  // namespace snapshot
