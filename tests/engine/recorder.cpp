/*
 * Collects what a port's callbacks deliver, so that a test can wait for events and then check
 * them. The static callbacks get the recorder back through their user pointer and update its
 * fields under mu_; the getters return copies taken under the same lock. The wait functions poll
 * such getters until a condition holds or time runs out. Callbacks are registered on construction,
 * so a recorder has to exist before the calls it should observe.
 */
#include "engine_test_util.h"

#include <gtest/gtest.h>

namespace enginetest {

Recorder::Recorder(int32_t port, bool keep_pictures) : port_(port), keep_pictures_(keep_pictures) {
    EXPECT_EQ(1, playsdk_set_display_callback(port, display_cb, this));
    EXPECT_EQ(1, playsdk_set_decode_callback(port, decode_cb, this));
    EXPECT_EQ(1, playsdk_set_file_end_callback(port, file_end_cb, this));
    EXPECT_EQ(1, playsdk_set_file_index_callback(port, index_cb, this));
    EXPECT_EQ(1, playsdk_set_draw_callback(port, draw_cb, this));
}

Recorder::~Recorder() {
    // Closing ends the port's threads, so no callback can reach the recorder afterwards.
    playsdk_close_file(port_);
    // The port can outlive the recorder, so its user pointers must not stay registered for a later
    // run.
    playsdk_set_display_callback(port_, nullptr, nullptr);
    playsdk_set_decode_callback(port_, nullptr, nullptr);
    playsdk_set_file_end_callback(port_, nullptr, nullptr);
    playsdk_set_file_index_callback(port_, nullptr, nullptr);
    playsdk_set_draw_callback(port_, nullptr, nullptr);
}

void Recorder::display_cb(int32_t, char* data, int32_t size, int32_t width, int32_t height, int32_t stamp,
                          int32_t type, void* user) {
    auto* self = static_cast<Recorder*>(user);
    EXPECT_EQ(3, type);
    {
        std::lock_guard<std::mutex> lock(self->mu_);
        self->shown_.push_back({stamp, width, height, size});
        // Each picture replaces the one before, so only the newest is held.
        if (self->keep_pictures_) self->last_picture_.assign(data, data + size);
        self->cv_.notify_all();
    }
    // Called after the lock is released: mu_ is not recursive, and a hook that uses a getter would
    // otherwise deadlock.
    if (self->on_display) self->on_display();
}

void Recorder::decode_cb(int32_t, char*, int32_t size, PlaysdkFrameInfo* info, void* user) {
    auto* self = static_cast<Recorder*>(user);
    std::lock_guard<std::mutex> lock(self->mu_);
    // Pictures (type 3) are logged by frame number, sound (type 1) only adds to a byte total.
    if (info->type == 3) self->decoded_.push_back(info->frame);
    else if (info->type == 1) self->audio_bytes_ += static_cast<size_t>(size);
    else ADD_FAILURE() << "decode type " << info->type;
    self->cv_.notify_all();
}

void Recorder::file_end_cb(int32_t, void* user) {
    auto* self = static_cast<Recorder*>(user);
    {
        std::lock_guard<std::mutex> lock(self->mu_);
        ++self->file_ends_;
        self->cv_.notify_all();
    }
    if (self->on_file_end) self->on_file_end();
}

void Recorder::index_cb(int32_t, uint32_t status, void* user) {
    auto* self = static_cast<Recorder*>(user);
    EXPECT_EQ(1u, status);
    std::lock_guard<std::mutex> lock(self->mu_);
    ++self->index_reports_;
    self->cv_.notify_all();
}

void Recorder::draw_cb(int32_t, void* context, void* user) {
    auto* self = static_cast<Recorder*>(user);
    EXPECT_EQ(nullptr, context);
    std::lock_guard<std::mutex> lock(self->mu_);
    // Without a notify, a wait on draws() sees the new count when its current 5 ms slice ends.
    ++self->draws_;
}

std::vector<Shown> Recorder::shown() const {
    std::lock_guard<std::mutex> lock(mu_);
    return shown_;
}
std::vector<uint32_t> Recorder::decoded_numbers() const {
    std::lock_guard<std::mutex> lock(mu_);
    return decoded_;
}
std::vector<uint8_t> Recorder::last_picture() const {
    std::lock_guard<std::mutex> lock(mu_);
    return last_picture_;
}
size_t Recorder::audio_bytes() const {
    std::lock_guard<std::mutex> lock(mu_);
    return audio_bytes_;
}
int Recorder::file_ends() const {
    std::lock_guard<std::mutex> lock(mu_);
    return file_ends_;
}
int Recorder::index_reports() const {
    std::lock_guard<std::mutex> lock(mu_);
    return index_reports_;
}
int Recorder::draws() const {
    std::lock_guard<std::mutex> lock(mu_);
    return draws_;
}

bool Recorder::wait(const std::function<bool()>& pred, int ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // Short slices: a callback between pred() and the wait is seen on the next slice.
    while (std::chrono::steady_clock::now() < deadline) {
        // Runs without mu_ held, because the predicates call getters that lock it themselves.
        if (pred()) return true;
        std::unique_lock<std::mutex> lock(mu_);
        cv_.wait_for(lock, std::chrono::milliseconds(5));
    }
    // One last look after the deadline; with ms at 0 it is the only one.
    return pred();
}
bool Recorder::wait_file_end(int ms) {
    return wait([this] { return file_ends() > 0; }, ms);
}
bool Recorder::wait_index(int ms) {
    return wait([this] { return index_reports() > 0; }, ms);
}
// n counts from the recorder's start, not from this call: with 5 already shown, waiting for 2 more
// takes n = 7.
bool Recorder::wait_shown(size_t n, int ms) {
    return wait([this, n] { return shown().size() >= n; }, ms);
}

PortHandle::PortHandle() { EXPECT_NE(0, playsdk_get_free_port(&port)); }
// A recorder declared after its handle is destroyed first, so it closes the port before the number
// is released here.
PortHandle::~PortHandle() {
    if (port >= 0) playsdk_release_port(port);
}

}  // namespace enginetest
