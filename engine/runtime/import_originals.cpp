/*
 * Copies the game's own saves and maps from the originals folder into the product folder, and
 * recognises by content when a copy is already there. importOriginal checks the name, fingerprints
 * the original, asks importedAs for an existing copy, and otherwise picks a free name, confirms
 * the destination, writes the copy and appends a line to the import log. That log is what later
 * lets importedAs recognise a renamed save, whose rewritten bytes no longer match the original.
 * File hashes are kept in a process-wide cache that has no lock.
 */
#include "engine/runtime/import_originals.h"

#include "core/archive.h"
#include "core/disk_file.h"
#include "core/format.h"
#include "core/log.h"
#include "core/text.h"
#include "core/vfs.h"
#include "engine/runtime/mods.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <system_error>

namespace fs = std::filesystem;

namespace vesk::engine {

namespace {

constexpr std::uint64_t kFnvBasis = 0xcbf29ce484222325ull;
constexpr std::uint64_t kFnvPrime = 0x100000001b3ull;
// The first entry is the map's main file, which itemFingerprint requires; the others are optional.
// The order also feeds the map hash, so changing it would stop hashes already in the import log
// from matching.
constexpr const char* kMapExtensions[] = {".grid", ".timeline", ".dds", ".scenario"};

const char* kindFolder(ItemKind kind) { return kind == ItemKind::map ? "maps" : "saves"; }
const char* mainExtension(ItemKind kind) { return kind == ItemKind::map ? ".grid" : ".gs"; }

fs::path component(const std::string& utf8) { return pathFromUtf16(utf8ToUtf16(utf8)); }

// The extension is appended as text, not set through the path class, so a name with a dot
// survives: "Town 1.5" gives "Town 1.5.grid", not "Town 1.grid".
fs::path itemFile(ItemKind kind, const fs::path& root, const std::string& name, const char* extension) {
    return root / kindFolder(kind) / component(name + extension);
}

// Exists when the status can be read and is not "not found".
bool entryExists(const fs::path& p) {
    std::error_code ec;
    const fs::file_status s = fs::status(p, ec);
    return !ec && s.type() != fs::file_type::not_found;
}

bool isRegular(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

// FNV-1a: the exclusive-or comes before the multiplication. h carries on from its current value,
// so several calls hash as one joined stream, and zero bytes leave it unchanged.
void fnvFeed(std::uint64_t& h, const std::uint8_t* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        h ^= p[i];
        h *= kFnvPrime;
    }
}

// Feeds the value lowest byte first whatever the machine's byte order, because the resulting
// hashes are stored in the import log and must compare equal later.
void fnvFeedLe64(std::uint64_t& h, std::uint64_t v) {
    std::uint8_t b[8];
    for (int i = 0; i < 8; ++i) b[i] = static_cast<std::uint8_t>(v >> (8 * i));
    fnvFeed(h, b, 8);
}

// The hash of one file, valid only while the file still has this size and modification time.
struct CachedFingerprint {
    std::uint64_t size = 0;
    fs::file_time_type modified;
    std::uint64_t hash = 0;
};

// Keyed by the exact absolute path: a folder key folds case, and on a case-sensitive disk "A.gs"
// and "a.gs" are two files that could share a size and a time but not their bytes.
std::map<fs::path, CachedFingerprint>& fingerprintCache() {
    static std::map<fs::path, CachedFingerprint> cache;
    return cache;
}

// Normalising is purely textual, so "a/./b" and "a/b" share an entry without a disk access. If the
// absolute path cannot be formed, the path as given serves as the key.
fs::path cacheKey(const fs::path& file) {
    std::error_code ec;
    const fs::path abs = fs::absolute(file, ec);
    return (ec ? file : abs).lexically_normal();
}

// Control characters would break a line of the import log into other fields or lines, and forge
// lines of the log; the file-name characters the game's systems refuse keep the copy in its folder.
bool isValidItemName(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    // Unsigned, so that the bytes of non-ASCII UTF-8 characters (0x80 and up) are not taken for
    // negative values below 0x20 and refused.
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7f) return false;
        if (std::string_view("\"*/:<>?\\|").find(static_cast<char>(c)) != std::string_view::npos) return false;
    }
    return true;
}

// A name as it may appear in a log line: control characters written as \t, \n, \r or \xHH.
std::string printable(std::string_view name) {
    std::string out;
    for (unsigned char c : name) {
        if (c == '\t') out += "\\t";
        else if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else if (c < 0x20 || c == 0x7f) out += formatString("\\x%02x", static_cast<unsigned>(c));
        else out += static_cast<char>(c);
    }
    return out;
}

// Empty parts are kept: "a\t\tb" gives three parts and an empty text gives one. The log reader
// depends on this to count fields correctly.
std::vector<std::string> split(std::string_view text, char sep) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = text.find(sep, start);
        parts.emplace_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos) return parts;
        start = at + 1;
    }
}

bool sameContent(const Fingerprint& f, std::uint64_t size, std::uint64_t hash) {
    return f.found && f.size == size && f.hash == hash;
}

// Whether the product folder holds anything under the candidate name.
bool nameTaken(ItemKind kind, const fs::path& product, const std::string& name) {
    if (kind == ItemKind::map) {
        // One leftover part is enough to refuse the name, as otherwise the copy would mix with or
        // overwrite files of another map.
        for (const char* ext : kMapExtensions)
            if (entryExists(itemFile(kind, product, name, ext))) return true;
        return false;
    }
    // A folder with the bare name counts too, since paths inside a save refer to
    // "userdata/saves/<name>/".
    return entryExists(itemFile(kind, product, name, ".gs")) || entryExists(product / "saves" / component(name));
}

// Adds its replacements to count without resetting it, so one counter can run over many files. The
// search continues in the old bytes after each match, so inserted text is not searched again. The
// length may change: going from "Town/" to "Town (Tmr)/" adds 6 bytes per match.
void replaceAll(Bytes& bytes, std::string_view from, std::string_view to, int& count) {
    // An empty pattern would match at the same position forever.
    if (from.empty()) return;
    Bytes out;
    out.reserve(bytes.size());
    const auto* first = bytes.data();
    const std::string_view all(reinterpret_cast<const char*>(first), bytes.size());
    std::size_t pos = 0;
    for (;;) {
        const std::size_t at = all.find(from, pos);
        if (at == std::string_view::npos) break;
        out.insert(out.end(), first + pos, first + at);
        out.insert(out.end(), to.begin(), to.end());
        pos = at + from.size();
        ++count;
    }
    out.insert(out.end(), first + pos, first + bytes.size());
    bytes.swap(out);
}

std::string entryExtension(const std::string& name) {
    const std::size_t dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot);
}

} // namespace

const char* kindWord(ItemKind kind) { return kind == ItemKind::map ? "map" : "save"; }

// Works on either root: importedAs also uses it to list the product folder. A missing folder gives
// an empty list, and an error part-way ends the listing with the names found so far.
std::vector<std::string> listOriginals(ItemKind kind, const fs::path& root) {
    std::vector<std::string> names;
    std::error_code ec;
    fs::directory_iterator it(root / kindFolder(kind), ec);
    const std::u16string wanted = utf8ToUtf16(mainExtension(kind));
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const fs::path& p = it->path();
        if (!isRegular(p) || pathToUtf16(p.extension()) != wanted) continue;
        names.push_back(pathToUtf8(p.stem()));
    }
    // Directory order is unspecified; sorting makes the copy that importedAs finds first the same
    // on each run.
    std::sort(names.begin(), names.end());
    return names;
}

Fingerprint fileFingerprint(const fs::path& file) {
    if (!isRegular(file)) return {};
    std::error_code ec;
    const std::uint64_t size = fs::file_size(file, ec);
    if (ec) return {};
    const fs::file_time_type modified = fs::last_write_time(file, ec);
    if (ec) return {};
    const fs::path key = cacheKey(file);
    auto& cache = fingerprintCache();
    // Size and time both have to match before the stored hash is reused; otherwise the whole file
    // is read again.
    if (auto it = cache.find(key); it != cache.end() && it->second.size == size && it->second.modified == modified)
        return {true, size, it->second.hash};
    Bytes bytes;
    if (!readWholeFile(file, bytes)) return {};
    std::uint64_t h = kFnvBasis;
    fnvFeed(h, bytes.data(), bytes.size());
    // Stored with the time taken before the read, so a file whose time changes during the read
    // fails the comparison on the next call and is hashed again.
    cache[key] = {bytes.size(), modified, h};
    return {true, bytes.size(), h};
}

// A save is fingerprinted as its single file. A map combines its parts: the hash covers each
// present part's extension, size and hash, and the size is their sum, so a 100-byte .grid with a
// 50-byte .dds gives 150. Feeding the extension makes the same bytes under another extension give
// a different input to the hash.
Fingerprint itemFingerprint(ItemKind kind, const fs::path& root, const std::string& name) {
    if (kind == ItemKind::save) return fileFingerprint(itemFile(kind, root, name, ".gs"));
    std::uint64_t h = kFnvBasis;
    std::uint64_t total = 0;
    for (const char* ext : kMapExtensions) {
        const Fingerprint f = fileFingerprint(itemFile(kind, root, name, ext));
        if (!f.found) {
            // Without its main file the map does not exist; other absent parts are skipped.
            // Comparing pointers works because ext is copied from this same array.
            if (ext == kMapExtensions[0]) return {};
            continue;
        }
        // Each character of the extension as a 32-bit little-endian unit, then size and hash.
        for (const char* c = ext; *c; ++c) {
            const std::uint8_t unit[4] = {static_cast<std::uint8_t>(*c), 0, 0, 0};
            fnvFeed(h, unit, 4);
        }
        fnvFeedLe64(h, f.size);
        fnvFeedLe64(h, f.hash);
        total += f.size;
    }
    return {true, total, h};
}

// Lines without exactly seven tab-separated fields are skipped, which includes the empty piece
// after the final newline. Sizes are decimal and hashes hexadecimal, matching what
// appendImportRecord writes; text that is no number reads as 0.
std::vector<ImportRecord> parseImportRecords(std::string_view text) {
    std::vector<ImportRecord> records;
    for (const std::string& line : split(text, '\n')) {
        std::vector<std::string> f = split(line, '\t');
        if (f.size() != 7) continue;
        ImportRecord r;
        r.kind = std::move(f[0]);
        r.name = std::move(f[1]);
        r.size = std::strtoull(f[2].c_str(), nullptr, 10);
        r.hash = std::strtoull(f[3].c_str(), nullptr, 16);
        r.copyName = std::move(f[4]);
        r.copySize = std::strtoull(f[5].c_str(), nullptr, 10);
        r.copyHash = std::strtoull(f[6].c_str(), nullptr, 16);
        records.push_back(std::move(r));
    }
    return records;
}

// Returns the name of the copy in the product folder, or an empty string if there is none. Tries
// the same name first, then copies under other names, then the log.
std::string importedAs(const UserFolders& folders, ItemKind kind, const std::string& name) {
    const Fingerprint o = itemFingerprint(kind, folders.originalsFolder, name);
    if (!o.found) return {};
    const fs::path& product = folders.productFolder;
    if (sameContent(itemFingerprint(kind, product, name), o.size, o.hash)) return name;

    // Copies under another name: compared by the size of the main file before any hashing.
    std::error_code ec;
    // The main file's size is read separately because a map's fingerprint holds the sum over its
    // parts.
    const std::uint64_t mainSize = fs::file_size(itemFile(kind, folders.originalsFolder, name, mainExtension(kind)), ec);
    if (!ec) {
        for (const std::string& other : listOriginals(kind, product)) {
            if (other == name) continue;
            std::error_code sizeEc;
            const std::uint64_t s = fs::file_size(itemFile(kind, product, other, mainExtension(kind)), sizeEc);
            if (!sizeEc && s == mainSize && sameContent(itemFingerprint(kind, product, other), o.size, o.hash))
                return other;
        }
    }

    // Renamed saves: the import log remembers both fingerprints.
    Bytes log;
    if (!readWholeFile(product / kImportRecordName, log)) return {};
    for (const ImportRecord& r : parseImportRecords(asChars(log))) {
        // The original must still be the one that was logged; if it has changed since, the old
        // copy does not stand for it.
        if (r.kind != kindWord(kind) || r.name != name || r.size != o.size || r.hash != o.hash) continue;
        // A hand-edited log must not lead outside the product's kind folder.
        if (!isValidItemName(r.copyName)) continue;
        // The copy must still have its logged content as well. Once it has been deleted or saved
        // over, this fails and the original is imported afresh.
        if (sameContent(itemFingerprint(kind, product, r.copyName), r.copySize, r.copyHash)) return r.copyName;
    }
    return {};
}

// Converts UTF-8 to Windows-1252, returning false at the first character without a form there; out
// then holds only the part before it.
bool toCp1252(std::string_view text, std::string& out) {
    out.clear();
    for (char16_t u : utf8ToUtf16(text)) {
        // In these ranges the byte equals the code unit, so U+00E9 becomes 0xE9. The range 0x80 to
        // 0x9f differs and is searched through the decoder: U+20AC becomes 0x80.
        if (u < 0x80 || (u >= 0xa0 && u <= 0xff)) {
            out += static_cast<char>(u);
            continue;
        }
        bool mapped = false;
        for (int b = 0x80; b <= 0x9f && !mapped; ++b) {
            if (cp1252ToUtf16(static_cast<std::uint8_t>(b)) == u) {
                out += static_cast<char>(b);
                mapped = true;
            }
        }
        if (!mapped) return false;
    }
    return true;
}

// Builds a copy of a save package for a new name, with the save's own folder paths changed in its
// script, scenario and campaign entries. Entry order is kept. On false, out has not been filled.
bool rewriteSave(const fs::path& source, const std::string& oldName, const std::string& newName, Bytes& out,
                 int& count) {
    Archive archive;
    std::string error;
    if (!archive.open(source, &error)) {
        logWrite(LogLevel::Error,
                 formatString("import: cannot open %s: %s", pathToUtf8(source).c_str(), error.c_str()));
        return false;
    }
    std::string oldPrefix;
    std::string newPrefix;
    // The closing slash keeps a save named "Town" from matching the paths of "Town 2". If either
    // name cannot be converted, the package is still copied, with its paths unchanged.
    const bool rewriting = toCp1252("userdata/saves/" + oldName + "/", oldPrefix) &&
                           toCp1252("userdata/saves/" + newName + "/", newPrefix);
    if (!rewriting)
        logWrite(LogLevel::Warn,
                 formatString("import: save name '%s' has no 8-bit form; its paths are not rewritten", oldName.c_str()));
    count = 0;
    std::vector<std::pair<std::string, Bytes>> files;
    files.reserve(archive.entries.size());
    for (const ArchiveEntry& entry : archive.entries) {
        Bytes bytes;
        if (!archive.read(entry, bytes, &error)) {
            logWrite(LogLevel::Error, formatString("import: cannot read %s in %s: %s", entry.name.c_str(),
                                                   pathToUtf8(source).c_str(), error.c_str()));
            return false;
        }
        const std::string ext = entryExtension(entry.name);
        if (rewriting && (ext == ".script" || ext == ".scenario" || ext == ".campaign"))
            replaceAll(bytes, oldPrefix, newPrefix, count);
        // Names are read back from the package as Windows-1252: store them in that form so the
        // copy holds the same names as the original.
        std::string stored;
        if (!toCp1252(entry.name, stored)) stored = entry.name;
        files.emplace_back(std::move(stored), std::move(bytes));
    }
    out = buildPackage(files);
    return true;
}

bool appendImportRecord(const Vfs& vfs, ItemKind kind, const std::string& name, const std::string& copyName,
                        const Fingerprint& original, const Fingerprint& copy) {
    // A tab or line break in a name would change the field count or split the record, so nothing
    // is written.
    for (const std::string* field : {&name, &copyName})
        if (field->find_first_of("\t\n\r") != std::string::npos) return false;
    fs::path file;
    if (!userDiskPath(vfs, std::string("userdata/") + kImportRecordName, file)) return false;
    const std::string line = formatString(
        "%s\t%s\t%llu\t%016llx\t%s\t%llu\t%016llx\n", kindWord(kind), name.c_str(),
        static_cast<unsigned long long>(original.size), static_cast<unsigned long long>(original.hash),
        copyName.c_str(), static_cast<unsigned long long>(copy.size), static_cast<unsigned long long>(copy.hash));
    // Append mode keeps earlier records, and binary mode keeps the line end a single "\n".
    std::FILE* f = std::fopen(file.c_str(), "ab");
    if (!f) return false;
    const bool all = std::fwrite(line.data(), 1, line.size(), f) == line.size();
    // fclose stands first so that the file is closed even after a short write. Its result counts
    // because buffered data may fail to reach the disk only at this point.
    return (std::fclose(f) == 0) && all;
}

// Returns the name to load, with ".grid" for a map and no extension for a save, or an empty string
// on failure. Any kind text other than "map" means a save.
std::string importOriginal(Vfs& vfs, const UserFolders& folders, std::string_view kindText, std::string_view nameText) {
    const ItemKind kind = kindText == "map" ? ItemKind::map : ItemKind::save;
    const char* word = kindWord(kind);
    std::string name(nameText);
    // Maps may be named with or without the extension: "Town.grid" becomes "Town". The length test
    // keeps a bare ".grid" from becoming an empty name.
    if (kind == ItemKind::map && name.size() > 5 && name.ends_with(".grid")) name.resize(name.size() - 5);

    if (folders.productFolder.empty() || folders.originalsFolder.empty() || !isValidItemName(name)) {
        // The name may have just failed validation, so it is escaped here; the messages after this
        // point can print it as it is.
        logWrite(LogLevel::Error, formatString("import: no original %s '%s'", word, printable(name).c_str()));
        return {};
    }
    const Fingerprint o = itemFingerprint(kind, folders.originalsFolder, name);
    if (!o.found) {
        logWrite(LogLevel::Error, formatString("import: original %s '%s' not found in %s", word, name.c_str(),
                                               pathToUtf8(folders.originalsFolder).c_str()));
        return {};
    }
    const std::string suffix = kind == ItemKind::map ? ".grid" : "";
    if (const std::string e = importedAs(folders, kind, name); !e.empty()) {
        logWrite(LogLevel::Info,
                 formatString("import: %s '%s' (size %llu, hash %016llx) is already in Velmoor as '%s'; loading that",
                              word, name.c_str(), static_cast<unsigned long long>(o.size),
                              static_cast<unsigned long long>(o.hash), e.c_str()));
        return e + suffix;
    }

    const fs::path& product = folders.productFolder;
    std::string target;
    // Tries "Town", "Town (Tmr)", "Town (Tmr 2)" and so on up to "Town (Tmr 998)", and gives up
    // when all are taken.
    for (int k = 0; k < 999 && target.empty(); ++k) {
        const std::string candidate = k == 0   ? name
                                      : k == 1 ? name + " (Tmr)"
                                               : name + " (Tmr " + std::to_string(k) + ")";
        if (!nameTaken(kind, product, candidate)) target = candidate;
    }
    if (target.empty()) return {};

    // The copy goes to the user tree's kind folder, which must be the product folder's: the disk
    // path comes from the file system's disk-change check and has to lie inside the product folder.
    const fs::path kindDir = product / kindFolder(kind);
    const std::wstring p = pathKey(product);
    const std::wstring q = pathKey(kindDir / "x");
    fs::path checkedDir;
    // The separator test after the common prefix matters: "/data/GameX" begins with "/data/Game"
    // but does not lie inside it. The + 2 demands that separator and at least one more character.
    // All of this runs before any folder is created.
    const bool inside = q.size() >= p.size() + 2 && q.compare(0, p.size(), p) == 0 &&
                        (q[p.size()] == L'/' || q[p.size()] == L'\\') &&
                        userDiskPath(vfs, std::string("userdata/") + kindFolder(kind), checkedDir) &&
                        pathKey(checkedDir) == pathKey(kindDir);
    if (!inside) {
        logWrite(LogLevel::Error, formatString("import: refused to write outside the Velmoor folder: %s",
                                               pathToUtf8(kindDir).c_str()));
        return {};
    }
    std::error_code ec;
    fs::create_directories(checkedDir, ec);

    if (kind == ItemKind::map) {
        for (const char* ext : kMapExtensions) {
            Bytes bytes;
            // Optional parts that the original lacks are passed over.
            if (!readWholeFile(itemFile(kind, folders.originalsFolder, name, ext), bytes)) continue;
            const fs::path dest = checkedDir / component(target + ext);
            if (!vfs.write(std::string("userdata/maps/") + target + ext, bytes)) {
                logWrite(LogLevel::Error,
                         formatString("import: cannot copy map file to '%s'", pathToUtf8(dest).c_str()));
                return {};
            }
        }
    } else {
        const fs::path source = itemFile(kind, folders.originalsFolder, name, ".gs");
        const fs::path dest = checkedDir / component(target + ".gs");
        Bytes bytes;
        int count = 0;
        // Under the same name the bytes are copied unchanged, so the next import recognises the
        // copy by its fingerprint alone. A new name needs the paths inside the package rewritten.
        const bool made = target == name ? readWholeFile(source, bytes) : rewriteSave(source, name, target, bytes, count);
        if (!made || !vfs.write("userdata/saves/" + target + ".gs", bytes)) {
            logWrite(LogLevel::Error, formatString("import: cannot copy save '%s' to '%s'", name.c_str(),
                                                   pathToUtf8(dest).c_str()));
            return {};
        }
        if (target != name)
            logWrite(LogLevel::Info,
                     formatString("import: save renamed to '%s', %d path(s) rewritten", target.c_str(), count));
    }

    // Taken from the product folder after writing, because a renamed save differs from its
    // original and the log has to hold the copy's own size and hash.
    const Fingerprint c = itemFingerprint(kind, product, target);
    // A failed append does not undo the import; the copy stays and its name is still returned.
    appendImportRecord(vfs, kind, name, target, o, c);
    logWrite(LogLevel::Info,
             formatString("import: copied %s '%s' (size %llu, hash %016llx) from %s to Velmoor as '%s' (size %llu, "
                          "hash %016llx)",
                          word, name.c_str(), static_cast<unsigned long long>(o.size),
                          static_cast<unsigned long long>(o.hash), pathToUtf8(folders.originalsFolder).c_str(),
                          target.c_str(), static_cast<unsigned long long>(c.size),
                          static_cast<unsigned long long>(c.hash)));
    vfs.rescan();
    return target + suffix;
}

} // namespace vesk::engine
