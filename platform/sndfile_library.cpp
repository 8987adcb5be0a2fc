// libsndfile's functions the platform calls, forwarded to the library opened on first use.
#include "platform/shared_library.h"

#include <sndfile.h>

namespace {
constexpr const char* kSndfile = "libsndfile.so.1";
} // namespace

VESK_FORWARD(kSndfile, SNDFILE*, sf_open_virtual, (SF_VIRTUAL_IO * io, int mode, SF_INFO* info, void* user),
             (io, mode, info, user))
VESK_FORWARD(kSndfile, int, sf_close, (SNDFILE * file), (file))
VESK_FORWARD(kSndfile, int, sf_error, (SNDFILE * file), (file))
VESK_FORWARD(kSndfile, sf_count_t, sf_readf_float, (SNDFILE * file, float* out, sf_count_t frames),
             (file, out, frames))
VESK_FORWARD(kSndfile, sf_count_t, sf_seek, (SNDFILE * file, sf_count_t frames, int whence), (file, frames, whence))
