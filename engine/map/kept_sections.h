#pragma once
// Map-file sections whose readers are not built yet, kept whole in GridData::keptSections.
#include "core/bytes.h"
#include "engine/map/grid.h"

#include <cstddef>
#include <cstdint>

namespace vesk::engine {

// Keeps the payload [begin, end) of `file` (cut to the file) under `tag`.
void keepSection(ByteView file, std::size_t begin, std::size_t end, std::uint32_t tag, GridData& map);
// Appends each kept payload of `tag` as a whole section, in the order read.
void writeKeptSections(const GridData& map, std::uint32_t tag, Bytes& out);

} // namespace vesk::engine
