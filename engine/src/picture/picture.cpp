#include "picture/picture.h"

#include <cstddef>
#include <new>

#include "../../playsdk.h"
#include "ffmpeg/ffmpeg.h"
#include "picture/mapped.h"

// The plug-in declares only the first four fields of the decode callback's information, the
// ones it reads: they must stay where its declaration puts them.
static_assert(offsetof(PlaysdkFrameInfo, width) == 0 && offsetof(PlaysdkFrameInfo, height) == 4 &&
                  offsetof(PlaysdkFrameInfo, stamp) == 8 && offsetof(PlaysdkFrameInfo, type) == 12,
              "PlaysdkFrameInfo: width, height, stamp, type at offsets 0, 4, 8, 12");

namespace playsdk {

PictureData::~PictureData() { release(); }

I420Planes PictureData::planes(int width, int height) const {
    return shared_[0] ? shared_planes_ : i420_planes(own_, width, height);
}

void PictureData::resize(size_t size) {
    end_share();
    if (size > capacity_) {
        free_large(own_, capacity_);
        own_ = nullptr;
        capacity_ = 0;
        size_ = 0;
        own_ = static_cast<uint8_t*>(allocate_large(size));
        capacity_ = size;
    }
    size_ = size;
}

bool PictureData::share(const AVFrame* frame, size_t size, bool contiguous) {
    // A frame that shares the decoder's pictures needs no storage of its own.
    release();
    for (int i = kMaxSharedBuffers; i < AV_NUM_DATA_POINTERS; ++i)
        if (frame->buf[i]) return false;
    for (int i = 0; i < kMaxSharedBuffers && frame->buf[i]; ++i) {
        if (!(shared_[i] = av_buffer_ref(frame->buf[i]))) {
            end_share();
            return false;
        }
    }
    if (!shared_[0]) return false;
    for (int i = 0; i < 3; ++i) {
        shared_planes_.plane[i] = frame->data[i];
        shared_planes_.stride[i] = frame->linesize[i];
    }
    contiguous_share_ = contiguous ? frame->data[0] : nullptr;
    size_ = size;
    return true;
}

void PictureData::end_share() {
    if (!shared_[0]) return;
    for (AVBufferRef*& b : shared_) av_buffer_unref(&b);
    shared_planes_ = {};
    contiguous_share_ = nullptr;
    size_ = 0;
}

void PictureData::release() {
    end_share();
    free_large(own_, capacity_);
    own_ = nullptr;
    capacity_ = 0;
    size_ = 0;
}

}  // namespace playsdk
