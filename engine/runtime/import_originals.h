#pragma once
// Bringing single saves and maps of the game's own documents folder into the product folder, on
// demand. A copy is recognised by content (size and 64-bit FNV-1a hash), remembered in the import
// log "vesk-imports.txt" of the product folder; a save copied under a new name has the paths in
// its scripts rewritten to that name.
//
// In a root folder R: a save N is R/saves/N.gs (a GS10 archive); a map N is R/maps/N.grid with up
// to three companions N.timeline, N.dds, N.scenario. Names are UTF-8. Main thread only.
#include "core/bytes.h"
#include "engine/runtime/user_folder.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {
class Vfs;
}

namespace vesk::engine {

inline constexpr char kImportRecordName[] = "vesk-imports.txt";

enum class ItemKind { save, map };

// "save" or "map".
const char* kindWord(ItemKind kind);

struct Fingerprint {
    bool found = false;
    std::uint64_t size = 0;
    std::uint64_t hash = 0;
};

// The names (stems) of the saves (".gs") or maps (".grid") directly in R, in byte order;
// extensions compared exactly. An unreadable folder gives none.
std::vector<std::string> listOriginals(ItemKind kind, const std::filesystem::path& root);

// Size and FNV-1a hash of one regular file; cached per process by path, size and time.
Fingerprint fileFingerprint(const std::filesystem::path& file);
// A save's file; a map's four files folded together (a map without ".grid" is not found).
Fingerprint itemFingerprint(ItemKind kind, const std::filesystem::path& root, const std::string& name);

// The name of a copy in the product folder identical to the game's item `name`, or empty: the
// same name, another name with the same content, or a renamed save recorded in the import log.
std::string importedAs(const UserFolders& folders, ItemKind kind, const std::string& name);

// Copies the game's item into the product folder (the kind is a map when `kindText` is exactly
// "map", else a save) and rescans `vfs`. Returns the copy's name (a map's with ".grid") or the
// name of an identical copy already there; empty when nothing was brought in (logged). Every file
// is written through the user folder's disk-change check.
std::string importOriginal(Vfs& vfs, const UserFolders& folders, std::string_view kindText, std::string_view name);

// The save package at `source` rebuilt with "userdata/saves/<oldName>/" replaced by
// "userdata/saves/<newName>/" in its ".script", ".scenario" and ".campaign" entries; `count` is
// the number of replacements. False (logged) when the package or an entry cannot be read.
bool rewriteSave(const std::filesystem::path& source, const std::string& oldName, const std::string& newName,
                 Bytes& out, int& count);

// One line of the import log: what was copied (kind word, name, size and hash of the game's item)
// and as what (copy name, size and hash of the copy right after copying).
struct ImportRecord {
    std::string kind;
    std::string name;
    std::uint64_t size = 0;
    std::uint64_t hash = 0;
    std::string copyName;
    std::uint64_t copySize = 0;
    std::uint64_t copyHash = 0;
};
// The lines of an import log that have exactly seven TAB-separated fields, in file order. Numbers
// are read like strtoull (decimal sizes, hexadecimal hashes), so a CR before the LF does no harm.
std::vector<ImportRecord> parseImportRecords(std::string_view text);

// The Windows-1252 bytes of UTF-8 text; false when a character has none.
bool toCp1252(std::string_view text, std::string& out);

// Appends one line to the import log of `productFolder` (through `vfs`'s disk-change check).
// Returns false when the line was not written: the log cannot be opened, or a name holds a TAB,
// LF or CR that would break the line into other fields or lines.
bool appendImportRecord(const Vfs& vfs, ItemKind kind, const std::string& name, const std::string& copyName,
                        const Fingerprint& original, const Fingerprint& copy);

} // namespace vesk::engine
