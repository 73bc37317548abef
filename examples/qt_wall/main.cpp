// A wall of four channels in a Qt Widgets window: each plays a clip in a native child widget,
// the buttons pause, step, seek and snapshot all four together, and channel 0 is heard.
//
//   qt_wall [--snap-dir DIR] CLIP [CLIP...]    (fewer than four clips are used again in turn)
//
// What it does is written to standard output, one line each ("channel 0 window 0x... clip ...",
// "step channel 2 frame 14", ...), with where its controls are: a script can drive it with
// xdotool and follow it (the project's tests do). SIGTERM or SIGINT closes it cleanly.
#include "channel.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QSocketNotifier>
#include <QTimer>
#include <QVBoxLayout>

#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

class Wall : public QWidget {
public:
    Wall(const QStringList& clips, const QString& snap_dir) : snap_dir_(snap_dir), clips_(clips) {
        setWindowTitle("playplugin wall");
        auto* grid = new QGridLayout;
        grid->setSpacing(2);
        for (int i = 0; i < 4; ++i) {
            auto* tile = new VideoTile;
            grid->addWidget(tile, i / 2, i % 2);
            channels_.push_back(std::make_unique<Channel>(i, tile));
        }

        pause_ = new QPushButton("Pause");
        pause_->setCheckable(true);
        auto* step = new QPushButton("Step");
        auto* snap = new QPushButton("Snapshot");
        // Seeks when the user lets go (or clicks the groove: a quarter a click).
        position_ = new QSlider(Qt::Horizontal);
        position_->setRange(0, 1000);
        position_->setPageStep(250);
        position_->setTracking(false);

        auto* bar = new QHBoxLayout;
        bar->addWidget(pause_);
        bar->addWidget(step);
        bar->addWidget(position_, 1);
        bar->addWidget(snap);
        auto* column = new QVBoxLayout(this);
        column->addLayout(grid, 1);
        column->addLayout(bar);

        connect(pause_, &QPushButton::toggled, this, [this](bool on) {
            pause_->setText(on ? "Resume" : "Pause");
            for (auto& c : channels_) c->set_paused(on);
        });
        connect(step, &QPushButton::clicked, this, [this] {
            // A step holds the picture: the channels are paused from here on.
            const QSignalBlocker quiet(pause_);
            pause_->setChecked(true);
            pause_->setText("Resume");
            for (auto& c : channels_) c->step();
        });
        connect(position_, &QSlider::valueChanged, this, [this](int value) {
            for (auto& c : channels_) c->seek(static_cast<float>(value) / 1000.0f);
        });
        connect(snap, &QPushButton::clicked, this, [this] {
            for (auto& c : channels_) c->snapshot(snap_dir_);
        });
        // The slider follows channel 0 while nobody holds it.
        auto* follow = new QTimer(this);
        connect(follow, &QTimer::timeout, this, [this] {
            if (position_->isSliderDown()) return;
            const QSignalBlocker quiet(position_);
            position_->setValue(static_cast<int>(channels_[0]->position() * 1000.0f));
        });
        follow->start(200);
        controls_ = {{"pause", pause_}, {"step", step}, {"seek", position_}, {"snapshot", snap}};
    }

    // After show(): the tiles have their windows mapped.
    bool start() {
        // The engine has an X connection of its own: the server must have made the tiles'
        // windows before the engine is given their ids.
        QGuiApplication::sync();
        for (auto& c : channels_)
            if (!c->play(clips_[c->index() % clips_.size()])) return false;
        channels_[0]->sound_on();
        for (const auto& [name, widget] : controls_) {
            const QPoint at = widget->mapTo(this, QPoint(0, 0));
            std::printf("control %s window 0x%lx at %d %d size %d %d\n", name, static_cast<unsigned long>(winId()),
                        at.x(), at.y(), widget->width(), widget->height());
        }
        std::printf("ready\n");
        return true;
    }

private:
    QString snap_dir_;
    QStringList clips_;
    QPushButton* pause_;
    QSlider* position_;
    std::vector<std::pair<const char*, QWidget*>> controls_;
    // Destroyed before the tiles' windows (QWidget deletes its children after this).
    std::vector<std::unique_ptr<Channel>> channels_;
};

// A signal handler may do almost nothing: it writes a byte that the event loop reads.
int g_signal_pipe[2];

void on_signal(int) {
    const char byte = 1;
    (void)!write(g_signal_pipe[1], &byte, 1);
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // The engine shows pictures in X11 windows: under Wayland, through Xwayland.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "xcb");
    // Only the tiles get X windows of their own, not every widget beside them.
    QApplication::setAttribute(Qt::AA_DontCreateNativeWidgetSiblings);
    QApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    QString snap_dir = ".";
    if (args.size() >= 2 && args[0] == "--snap-dir") {
        snap_dir = args[1];
        args = args.mid(2);
    }
    if (args.isEmpty()) {
        std::fprintf(stderr, "usage: qt_wall [--snap-dir DIR] CLIP [CLIP...]\n");
        return 2;
    }

    socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signal_pipe);
    QSocketNotifier quit_note(g_signal_pipe[0], QSocketNotifier::Read);
    QObject::connect(&quit_note, &QSocketNotifier::activated, &app, &QApplication::quit);
    struct sigaction action = {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);

    bool started = false;
    int status;
    {
        Wall wall(args, snap_dir);
        wall.resize(700, 560);
        wall.show();
        QTimer::singleShot(0, &wall, [&] {
            started = wall.start();
            if (!started) app.exit(1);
        });
        status = app.exec();
    }
    std::printf("bye\n");
    return started ? status : 1;
}
