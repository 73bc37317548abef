#include "channel.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMetaObject>

#include <cstdio>
#include <cstring>

VideoTile::VideoTile(QWidget* parent) : QWidget(parent) {
    // A native window for this widget alone, and Qt never paints over the picture.
    setAttribute(Qt::WA_NativeWindow);
    setAttribute(Qt::WA_DontCreateNativeAncestors);
    setAttribute(Qt::WA_PaintOnScreen);
    setAttribute(Qt::WA_NoSystemBackground);
    setMinimumSize(160, 120);
}

Channel::Channel(int index, VideoTile* tile)
    : index_(index), tile_(tile), handle_(Play_GetPlayHandle()) {}

Channel::~Channel() {
    // Stop first: once Play_Stop returns no callback of this channel runs any more.
    Play_Stop(handle_);
    Play_FreePlayHandle(handle_);
}

bool Channel::play(const QString& path) {
    if (!handle_) return false;
    if (Play_OpenFile(handle_, QFile::encodeName(path).constData()) != 0) {
        fail("Play_OpenFile");
        return false;
    }
    Play_SetFileEndCallback(handle_, on_file_end, this);
    // On X11 the window handle is the window id.
    void* window = reinterpret_cast<void*>(static_cast<uintptr_t>(tile_->winId()));
    if (Play_Play(handle_, window) != 0) {
        fail("Play_Play");
        return false;
    }
    std::printf("channel %d window 0x%lx clip %s\n", index_, static_cast<unsigned long>(tile_->winId()),
                qPrintable(path));
    return true;
}

void Channel::set_paused(bool paused) {
    if (Play_Pause(handle_, paused ? 1 : 0) != 0) return fail("Play_Pause");
    report(paused ? "pause" : "resume");
}

void Channel::step() {
    // Returns once the next frame is in the window.
    if (Play_OneByOne(handle_) != 0) return fail("Play_OneByOne");
    report("step");
}

void Channel::seek(float position) {
    if (Play_SetFilePlayPos(handle_, position) != 0) return fail("Play_SetFilePlayPos");
    report("seek");
}

void Channel::snapshot(const QString& folder) {
    // A single shot of the frame on display: the engine calls on_snapshot before this returns.
    SnapParam param;
    std::memset(&param, 0, sizeof param);
    param.format = 0;  // JPEG
    param.mode = 0;
    const QByteArray dir = QFile::encodeName(QDir(folder).absolutePath() + '/');
    std::snprintf(param.folder, sizeof param.folder, "%s", dir.constData());
    std::snprintf(param.prefix, sizeof param.prefix, "wall%d", index_);
    if (Play_StartSnapShot(handle_, &param, on_snapshot, this) != 0) fail("Play_StartSnapShot");
}

void Channel::sound_on() {
    // Exclusive sound: this channel is heard, any other that had it falls silent.
    if (Play_PlaySound(handle_) != 0) return fail("Play_PlaySound");
    std::printf("sound channel %d\n", index_);
}

void Channel::on_file_end(int64_t, void* user) {
    // The channel's presentation thread: hand the news to the GUI thread.
    const int index = static_cast<Channel*>(user)->index_;
    QMetaObject::invokeMethod(QCoreApplication::instance(),
                              [index] { std::printf("end channel %d\n", index); }, Qt::QueuedConnection);
}

void Channel::on_snapshot(int64_t, const char* path, int32_t code, SnapParam*, void* user) {
    // A single shot reports on the thread that asked for it: here the GUI thread.
    std::printf("snapshot channel %d code %d file %s\n", static_cast<Channel*>(user)->index_,
                static_cast<int>(code), path);
}

void Channel::report(const char* action) const {
    std::printf("%s channel %d frame %llu\n", action, index_,
                static_cast<unsigned long long>(Play_GetFileCurrentFrame(handle_)));
}

void Channel::fail(const char* call) const {
    // The code is the calling thread's, so read it at once.
    const int32_t code = Play_GetLastError(handle_);
    std::fprintf(stderr, "channel %d: %s failed: %s\n", index_, call, play_error_name(code));
}
