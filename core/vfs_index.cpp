#include "core/vfs.h"
#include "core/vfs_internal.h"

#include "core/folder_below.h"
#include "core/format.h"
#include "core/log.h"
#include "core/text.h"

#include <algorithm>
#include <set>
#include <system_error>

#include <cerrno>
#include <csignal>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace vesk {
namespace {

using namespace vfstree;

// True when the link at `link` (or a folder or file it leads to through more links) ends strictly
// below `root` (absolute, canonical).
bool linkLeadsBelow(fs::path link, const fs::path& root);

// Finds or inserts the key and assigns every field, replacing whatever was there.
void putRecord(std::map<std::string, Vfs::FileRecord, std::less<>>& index, const std::string& key,
               Vfs::FileRecord record) {
    index.insert_or_assign(key, std::move(record));
}

Vfs::FileRecord diskRecord(const fs::path& p) {
    Vfs::FileRecord r;
    r.kind = Vfs::Kind::disk;
    r.diskPath = p;
    return r;
}

bool isDirectory(const fs::directory_entry& e) {
    std::error_code ec;
    bool dir = e.is_directory(ec);  // follows links
    return !ec && dir;
}

bool isRegularFile(const fs::directory_entry& e) {
    std::error_code ec;
    bool file = e.is_regular_file(ec);
    return !ec && file;
}

char16_t upperAscii(char16_t u) { return (u >= u'a' && u <= u'z') ? char16_t(u - 32) : u; }

int compareFileNames(const std::u16string& a, const std::u16string& b) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        char16_t x = upperAscii(a[i]), y = upperAscii(b[i]);
        if (x != y) return x < y ? -1 : 1;
    }
    return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

} // namespace

bool fileNameLess(const fs::directory_entry& a, const fs::directory_entry& b) {
    return compareFileNames(pathToUtf16(a.path().filename()), pathToUtf16(b.path().filename())) < 0;
}

bool hasGsExtension(const fs::path& p) { return pathToUtf16(p.extension()) == u".gs"; }

bool samePath(const fs::path& a, const fs::path& b) { return a.lexically_normal() == b.lexically_normal(); }

std::vector<fs::directory_entry> sortedFolderEntries(const fs::path& folder) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return {};
    struct Named {
        std::u16string name;
        fs::directory_entry entry;
    };
    std::vector<Named> found;
    for (const fs::directory_iterator end; it != end;) {
        found.push_back({pathToUtf16(it->path().filename()), *it});
        it.increment(ec);
        if (ec) {
            // An error in the middle of a listing costs this folder only; the scan goes on.
            logWrite(LogLevel::Warn, formatString("vfs: cannot list '%s': %s", pathToUtf8(folder).c_str(),
                                                  ec.message().c_str()));
            return {};
        }
    }
    // Names equal but for ASCII case are ordered by their units, so that the order (and with it
    // which archive wins a path) does not depend on the order the system lists them in.
    std::sort(found.begin(), found.end(), [](const Named& a, const Named& b) {
        int c = compareFileNames(a.name, b.name);
        return c != 0 ? c < 0 : a.name < b.name;
    });
    std::vector<fs::directory_entry> out;
    out.reserve(found.size());
    for (Named& n : found) out.push_back(std::move(n.entry));
    return out;
}

void Vfs::rescan() {
    finishWrites(true);
    waitForWrites();
    scanAll();
}

void Vfs::scanAll() {
    std::erase_if(index, [](const auto& kv) { return kv.second.kind != Kind::memory; });
    archives.clear();
    unreadableArchives = 0;
    scanTree(gameRoot, "", true, std::nullopt);
    if (dataRoot) scanTree(*dataRoot, "", true, std::nullopt);
    overrides.clear();
    for (const ModLayer& layer : modLayers) {
        // A mod is downloaded content: what it holds comes from its own folder only.
        std::optional<std::string> out = scanTree(layer.folder, layer.prefix, true, std::nullopt, &layer);
        std::error_code ec;
        const fs::path files = layer.folder / "files";
        if (fs::is_symlink(files, ec) && !linkLeadsBelow(files, fs::canonical(layer.folder, ec))) {
            if (!out) out = "files";
        } else if (fs::is_directory(files, ec) && !ec) {
            const std::optional<std::string> inFiles = scanTree(files, "", true, layer.id, &layer);
            if (!out) out = inFiles;
        }
        if (out)
            logWrite(LogLevel::Warn, formatString("vfs: mod %s: not following links out of the mod (%s)",
                                                  layer.id.c_str(), out->c_str()));
    }
    if (userdata) scanTree(*userdata, std::string(kUserdata), false, std::nullopt);
    scanOriginal();
    logWrite(LogLevel::Info, formatString("vfs: %zu archives, %zu records", archives.size(), index.size()));
    std::map<std::string, int> perMod;
    for (const Override& o : overrides) ++perMod[o.modId];
    for (const auto& [id, count] : perMod)
        logWrite(LogLevel::Info, formatString("vfs: mod %s overrides %d files", id.c_str(), count));
}

namespace {

using FolderId = std::pair<std::uint64_t, std::uint64_t>;  // device, inode

std::optional<FolderId> folderId(const fs::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
    return FolderId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

bool isLink(const fs::directory_entry& e) {
    std::error_code ec;
    return e.is_symlink(ec) && !ec;
}

// The folders of a tree reached without following any link. A link to one of them is not
// entered: the folder is indexed under its own path.
void collectRealFolders(const fs::path& dir, std::set<FolderId>& out) {
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code typeEc;
        if (!it->is_symlink(typeEc) && !typeEc && it->is_directory(typeEc) && !typeEc) {
            const std::optional<FolderId> id = folderId(it->path());
            if (id && out.insert(*id).second) collectRealFolders(it->path(), out);
        }
    }
}

// True when `inner` (lexically normal, absolute) lies below `outer` (the same), not equal to it.
bool strictlyBelow(const fs::path& inner, const fs::path& outer) {
    auto i = inner.begin();
    for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
        if (o->empty() && std::next(o) == outer.end()) break;  // trailing separator of `outer`
        if (i == inner.end() || *i != *o) return false;
    }
    return i != inner.end() && !i->empty();
}

bool linkLeadsBelow(fs::path link, const fs::path& root) {
    // The link's own target, and that of every link it leads to: a dangling link counts by where
    // it points.
    std::error_code ec;
    for (int hops = 0; hops < 40 && fs::is_symlink(link, ec) && !ec; ++hops) {
        const fs::path to = fs::read_symlink(link, ec);
        if (ec) return false;
        link = to.is_absolute() ? to : link.parent_path() / to;
    }
    const fs::path target = fs::weakly_canonical(link, ec);
    return !ec && !root.empty() && strictlyBelow(target.lexically_normal(), root.lexically_normal());
}

} // namespace

std::optional<std::string> Vfs::scanTree(const fs::path& folder, const std::string& prefix, bool skipUserdata,
                                         const std::optional<std::string>& modId, const ModLayer* mod) {
    const bool topIsGame = folder == gameRoot;
    const bool topIsData = dataRoot && folder == *dataRoot;
    const bool userTree = prefix.starts_with(kUserdata);
    // Every real folder is visited once, whatever the links on disk: the folders of the tree
    // itself under their own paths, a folder elsewhere under the first link met that leads to it.
    // So a ladder of links costs one visit per folder, and a link back up ends at once.
    std::set<FolderId> visited;
    if (const std::optional<FolderId> top = folderId(folder)) visited.insert(*top);
    if (!topIsGame || looseGameFiles) collectRealFolders(folder, visited);
    // Below the user folder, a link is followed only when it leads to a place inside it: the
    // scripts read and list the index, which must hold nothing of the disk elsewhere.
    fs::path userRoot;
    if (userTree) {
        std::error_code ec;
        userRoot = fs::canonical(folder, ec);
        if (ec) userRoot.clear();
    }
    // Below a mod, likewise, a link is followed only when it leads to a place inside the mod.
    fs::path modRoot;
    if (mod) {
        std::error_code ec;
        modRoot = fs::canonical(mod->folder, ec);
        if (ec) modRoot.clear();
    }
    std::optional<std::string> outOfMod;
    // The other trees do not reach into the user folder through a link (unless it leads back into
    // the tree): the user folder's content is indexed by its own scan, under its rule. Nor do they
    // follow a link to their own top or a folder above it (the root of the disk, say): that would
    // take in everything beside the tree.
    fs::path treeRoot, userFolder;
    if (!userTree && !mod) {
        std::error_code ec;
        treeRoot = fs::canonical(folder, ec).lexically_normal();
        if (ec) treeRoot.clear();
        if (userdata) userFolder = fs::canonical(*userdata, ec).lexically_normal();
        if (ec) userFolder.clear();
    }
    auto target = [](const fs::path& link) {
        std::error_code ec;
        fs::path to = fs::weakly_canonical(link, ec).lexically_normal();
        return ec ? fs::path() : to;
    };
    auto leadsIntoUserFolder = [&](const fs::path& to) {
        return !userFolder.empty() && !to.empty() && (to == userFolder || strictlyBelow(to, userFolder)) &&
               !(!treeRoot.empty() && strictlyBelow(to, treeRoot));
    };
    auto holdsTree = [&](const fs::path& to) {
        return !treeRoot.empty() && !to.empty() && (to == treeRoot || strictlyBelow(treeRoot, to));
    };

    auto visit = [&](auto& self, const fs::path& dir, const std::string& rel) -> void {
        for (const fs::directory_entry& entry : sortedFolderEntries(dir)) {
            const std::string name = pathToUtf8(entry.path().filename());
            const std::string childRel = rel.empty() ? name : rel + "/" + name;
            const std::string vpath = prefix + childRel;
            if (skipUserdata && vpath.starts_with("userdata")) continue;
            if (childRel == "mods" && topIsData) continue;  // the built-in mods come as mod layers
            long writer = 0;
            if (isTemporaryName(name, &writer)) {
                // A write in progress, or the leftover of one that was cut short: never indexed.
                // A leftover of a process that is gone is removed from the user folder.
                // It goes through the descriptor of its folder, reached from the top without
                // following a link, so that no folder swapped for a link meanwhile leads it outside.
                if (userTree && writer > 0 && ::kill(static_cast<pid_t>(writer), 0) != 0 && errno == ESRCH)
                    removeFileBelow(folder, childRel);
                continue;
            }
            const bool link = isLink(entry);
            if (link && userTree && !linkLeadsBelow(entry.path(), userRoot)) {
                logWrite(LogLevel::Info, "vfs: not following a link out of the user folder: " + vpath);
                continue;
            }
            if (link && mod && !linkLeadsBelow(entry.path(), modRoot)) {
                if (!outOfMod) outOfMod = vpath;
                continue;
            }
            if (link && !userTree && !mod) {
                const fs::path to = target(entry.path());
                if (leadsIntoUserFolder(to)) {
                    logWrite(LogLevel::Info, "vfs: not following a link into the user folder: " + vpath);
                    continue;
                }
                if (holdsTree(to)) {
                    logWrite(LogLevel::Info, "vfs: not following a link to a folder that holds the tree: " + vpath);
                    continue;
                }
            }
            if (isDirectory(entry)) {
                if (!looseGameFiles && (topIsGame || vpath == "userdata/addons")) continue;
                if (link) {
                    const std::optional<FolderId> id = folderId(entry.path());
                    if (!id || !visited.insert(*id).second) continue;
                }
                if (vpath.starts_with(kUserdata)) putRecord(index, vpath + "/", diskRecord(entry.path()));
                self(self, entry.path(), childRel);
                continue;
            }
            if (vpath.starts_with(kUserdata) && pathToUtf8(entry.path().extension()) == ".tmrtpl") {
                // An area template is a GS10 file whose entries appear below its own path + "/".
                putRecord(index, vpath, diskRecord(entry.path()));
                mountArchive(entry.path(), childRel, prefix, false, false);
            } else if (hasGsExtension(entry.path())) {
                mountArchive(entry.path(), childRel.substr(0, childRel.size() - 3), prefix, false, topIsGame);
            } else {
                if (modId && index.count(vpath)) overrides.push_back({vpath, *modId});
                putRecord(index, vpath, diskRecord(entry.path()));
            }
        }
    };
    visit(visit, folder, std::string());
    return outOfMod;
}

void Vfs::scanOriginal() {
    if (!originalRoot) return;
    for (const fs::directory_entry& entry : sortedFolderEntries(*originalRoot / "saves")) {
        if (!isRegularFile(entry) || !hasGsExtension(entry.path())) continue;
        mountArchive(entry.path(), "saves/" + pathToUtf8(entry.path().stem()), originalPrefix, true, false);
    }
    for (const fs::directory_entry& entry : sortedFolderEntries(*originalRoot / "maps")) {
        if (!isRegularFile(entry)) continue;
        putRecord(index, originalPrefix + "maps/" + pathToUtf8(entry.path().filename()), diskRecord(entry.path()));
    }
}

bool Vfs::mountArchive(const fs::path& file, const std::string& folderName, const std::string& basePrefix,
                       bool savesOnly, bool sharedDescriptor) {
    Archive archive;
    archive.sharedDescriptor = sharedDescriptor;
    std::string error;
    if (!archive.open(file, &error)) {
        ++unreadableArchives;
        logWrite(LogLevel::Warn, formatString("vfs: skipping archive '%s': %s", pathToUtf8(file).c_str(),
                                              error.c_str()));
        return false;
    }
    if (savesOnly && (archive.folderPrefix || archive.mountPath)) {
        logWrite(LogLevel::Warn, formatString("vfs: skipping archive '%s': not a save", pathToUtf8(file).c_str()));
        return false;
    }
    std::string prefix;
    if (basePrefix.starts_with(kUserdata)) {
        // Files below the user folder (packages, shared templates) come from outside the game:
        // their placement records would let them shadow any path of the tree, so they are
        // mounted where they lie.
        prefix = basePrefix + folderName + "/";
    } else if (!savesOnly && archive.mountPath) {
        prefix = *archive.mountPath;
    } else {
        prefix = basePrefix + archive.virtualPrefix(folderName);
    }
    const auto n = static_cast<std::int32_t>(archives.size());
    for (std::size_t i = 0; i < archive.entries.size(); ++i) {
        FileRecord r;
        r.kind = Kind::archive;
        r.archiveIndex = n;
        r.entryIndex = static_cast<std::int32_t>(i);
        index.try_emplace(prefix + archive.entries[i].name, std::move(r));
    }
    archives.push_back(std::move(archive));
    return true;
}

void Vfs::dropArchive(const fs::path& file) {
    std::vector<bool> marked(archives.size(), false);
    bool any = false;
    for (std::size_t i = 0; i < archives.size(); ++i) {
        if (!archives[i].entries.empty() && samePath(archives[i].path, file)) marked[i] = any = true;
    }
    if (!any) return;
    std::erase_if(index, [&](const auto& kv) {
        return kv.second.kind == Kind::archive && marked[static_cast<std::size_t>(kv.second.archiveIndex)];
    });
    for (std::size_t i = 0; i < archives.size(); ++i)
        if (marked[i]) archives[i].entries.clear();
}

void Vfs::addModLayer(const fs::path& folder, const std::string& prefix, const std::string& id) {
    modLayers.push_back({folder, prefix, id});
}

void Vfs::initUserdata(const fs::path& folder) {
    userdata = folder;
    std::error_code ec;
    fs::create_directory(folder, ec);
    scanTree(folder, std::string(kUserdata), false, std::nullopt);
}

void Vfs::setOriginalRoot(const fs::path& folder, const std::string& prefix) {
    originalRoot = folder;
    originalPrefix = prefix;
    scanOriginal();
}

const Vfs::FileRecord* Vfs::find(std::string_view vpath) const {
    auto it = index.find(vpath);
    return it == index.end() ? nullptr : &it->second;
}

namespace {

std::string folderKey(std::string_view folder) {
    std::string d(folder);
    if (!d.empty() && d.back() != '/') d += '/';
    return d;
}

} // namespace

std::vector<std::string> Vfs::listFiles(std::string_view folder, std::string_view extension) const {
    const std::string d = folderKey(folder);
    std::vector<std::string> out;
    for (auto it = index.lower_bound(d); it != index.end() && it->first.starts_with(d); ++it) {
        std::string_view rest = std::string_view(it->first).substr(d.size());
        if (rest.empty() || rest.find('/') != std::string_view::npos) continue;
        if (!extension.empty()) {
            std::size_t dot = rest.rfind('.');
            if (dot == std::string_view::npos || rest.substr(dot) != extension) continue;
        }
        out.emplace_back(rest);
    }
    return out;
}

std::vector<std::string> Vfs::listDirs(std::string_view folder) const {
    const std::string d = folderKey(folder);
    std::vector<std::string> out;
    for (auto it = index.lower_bound(d); it != index.end() && it->first.starts_with(d); ++it) {
        std::string_view rest = std::string_view(it->first).substr(d.size());
        std::size_t slash = rest.find('/');
        if (rest.empty() || slash == std::string_view::npos) continue;
        std::string_view name = rest.substr(0, slash);
        if (out.empty() || out.back() != name) out.emplace_back(name);
    }
    return out;
}

} // namespace vesk
