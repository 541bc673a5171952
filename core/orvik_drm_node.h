// Opening a GPU's render node and proving that it still belongs to the
// detected GPU: after a rebind the same node name can name another device.
#pragma once

#include "orvik_monitor.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace orvik {

// Opens the GPU's render node read-write, close-on-exec, without following
// a symbolic link. -1 with errno set on failure.
int open_render_node(const orvik_gpu *gpu);

// True when libdrm names the node's driver `driver` and its PCI device is
// the GPU's (address, Intel vendor id, device id).
bool node_belongs_to(int fd, const orvik_gpu *gpu, const char *driver);

// Tries of a DRM query that the driver answers with EAGAIN.
constexpr int QUERY_TRIES = 8;

// A DRM query ioctl through the kernel seam, restarted when interrupted and
// tried up to QUERY_TRIES times while the driver answers EAGAIN; then -1
// with errno EAGAIN.
int query_ioctl(int fd, unsigned long request, void *argument);

// A zero-filled answer buffer for a DRM query: answers of a few pages (all
// that real GPUs give) stay on the stack, larger ones are allocated.
class query_buffer {
public:
    query_buffer() = default;
    query_buffer(const query_buffer &) = delete;
    query_buffer &operator=(const query_buffer &) = delete;
    ~query_buffer() { free(heap_); }

    bool obtain(size_t size)
    {
        if (size <= sizeof local_) {
            memset(local_, 0, size);
            data_ = local_;
        } else {
            heap_ = calloc(1, size);
            data_ = static_cast<unsigned char *>(heap_);
        }
        size_ = size;
        return data_ != nullptr;
    }
    unsigned char *data() const { return data_; }
    size_t size() const { return size_; }

private:
    alignas(8) unsigned char local_[8192];
    void *heap_ = nullptr;
    unsigned char *data_ = nullptr;
    size_t size_ = 0;
};

}  // namespace orvik
