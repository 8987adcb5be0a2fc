#pragma once
// Reading the game's model files through a VM's virtual file system (vfsReader, declared with the
// model objects that read through it). Main thread only.
#include "engine/objects/neighbours.h"
