#pragma once
// Reading the game's model files through a VM's virtual file system. Main thread only.
#include "render/model_files.h"

namespace vesk::script {
class VM;
}

namespace vesk::engine {

// The reader callback of the model file readers over the VM's virtual file system; it holds a
// reference to that file system.
render::ModelFileReader vfsReader(script::VM& vm);

} // namespace vesk::engine
