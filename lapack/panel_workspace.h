// The column products of a fused panel kernel live in the caller's work
// when it is long enough, otherwise in a buffer taken for the call.
#pragma once

#include <stdint.h>

#include "service/memory.h"

namespace zeb::lapack {

// Alignment of the LAPACK layer's internal buffers.
inline constexpr int buffer_alignment = 128;

class panel_workspace {
 public:
  panel_workspace(float* work, int64_t lwork, int64_t needed) : data_(work) {
    if (lwork < needed && needed > 0) {
      owned_ = static_cast<float*>(zeb_serv_malloc(static_cast<size_t>(needed) * sizeof(float),
                                                   buffer_alignment));
      // Without a buffer the caller's promise of `needed` floats stands.
      if (owned_ != nullptr) data_ = owned_;
    }
  }
  ~panel_workspace() {
    if (owned_ != nullptr) zeb_serv_free(owned_);
  }
  panel_workspace(const panel_workspace&) = delete;
  panel_workspace& operator=(const panel_workspace&) = delete;
  float* data() const { return data_; }

 private:
  float* data_;
  float* owned_ = nullptr;
};

}  // namespace zeb::lapack
