#include "core/vfs.h"

namespace vesk {

// Nothing writes in the background yet.
void Vfs::waitForWrites() {}

} // namespace vesk
