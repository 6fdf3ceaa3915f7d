// A reusable zlib-format inflater: one per thread, reset before each chunk, so a scan or a
// read of many chunks pays for zlib's state once.
#pragma once

#include <zlib.h>

#include <new>

namespace velmora::world {

class ZlibInflater {
  public:
    ZlibInflater() {
        if (inflateInit2(&stream_, 15) != Z_OK) throw std::bad_alloc();
    }
    ~ZlibInflater() { inflateEnd(&stream_); }
    ZlibInflater(const ZlibInflater&) = delete;
    ZlibInflater& operator=(const ZlibInflater&) = delete;

    z_stream& reset() {
        inflateReset(&stream_);
        return stream_;
    }

  private:
    z_stream stream_{};
};

}  // namespace velmora::world
