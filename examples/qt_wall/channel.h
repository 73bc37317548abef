// One channel of the wall: a plug-in handle playing one clip in one native window.
#ifndef QT_WALL_CHANNEL_H
#define QT_WALL_CHANNEL_H

#include <playplugin.h>

#include <QString>
#include <QWidget>

// A widget with an X window of its own, for the engine to draw into. Qt paints nothing
// there: the engine's child window covers it and follows its size.
class VideoTile : public QWidget {
public:
    explicit VideoTile(QWidget* parent = nullptr);
    QPaintEngine* paintEngine() const override { return nullptr; }
    QSize sizeHint() const override { return {320, 240}; }
};

class Channel {
public:
    Channel(int index, VideoTile* tile);
    ~Channel();
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    // Opens the clip and plays it in the tile; false (and a message) when it cannot.
    bool play(const QString& path);
    void set_paused(bool paused);
    void step();
    void seek(float position);
    void snapshot(const QString& folder);
    void sound_on();

    int index() const { return index_; }
    float position() const { return Play_GetFilePlayPos(handle_); }

private:
    // Both come on the engine's threads (see the header's "Threads").
    static void on_file_end(int64_t reserved, void* user);
    static void on_snapshot(int64_t reserved, const char* path, int32_t code, SnapParam* param,
                            void* user);
    void report(const char* action) const;
    void fail(const char* call) const;

    const int index_;
    VideoTile* const tile_;
    const PLAY_HANDLE handle_;
};

#endif
