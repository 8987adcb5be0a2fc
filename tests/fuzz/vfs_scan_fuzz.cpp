// The folder scan, mounting and the writes below the user folder on a generated tree of folders,
// files, archives, symbolic and hard links (game folder, one mod layer, the user folder, and a
// folder beside them that nothing may change). Whatever the tree: the scan ends (each real folder
// once), nothing below "userdata/" is indexed from outside the user folder, every record reads or
// fails cleanly, and no write through the file system changes anything outside the user folder.
#include "core/archive.h"
#include "core/log.h"
#include "core/vfs.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <stdlib.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

class Input {
public:
    Input(const std::uint8_t* d, std::size_t n) : d_(d), n_(n) {}
    bool more() const { return at_ < n_; }
    unsigned next() { return at_ < n_ ? d_[at_++] : 0; }

private:
    const std::uint8_t* d_;
    std::size_t n_;
    std::size_t at_ = 0;
};

void writeFile(const fs::path& p, std::string_view bytes) {
    std::ofstream out(p, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string readAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Everything below `folder`, not following links: name → content (or a mark for folders and links).
std::map<std::string, std::string> snapshot(const fs::path& folder) {
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string rel = it->path().lexically_relative(folder).string();
        if (it->is_symlink(ec)) out[rel] = "link " + fs::read_symlink(it->path(), ec).string();
        else if (it->is_directory(ec)) out[rel] = "/";
        else out[rel] = readAll(it->path());
    }
    return out;
}

bool inside(const fs::path& p, const fs::path& root) {
    const std::string s = p.lexically_normal().string(), r = root.lexically_normal().string() + "/";
    return s.rfind(r, 0) == 0;
}

constexpr const char* kNames[] = {"a",          "b.txt",    "c.gs",  "d.tmrtpl", "userdata", "mods",
                                  "e.gs.tmp",   "files",    "addons", "f.vesk-1-0123456789abcdef.tmp",
                                  "caf\xc3\xa9", "g.script"};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool quiet = [] {
        vesk::logSetLevel(vesk::LogLevel::Error);
        return true;
    }();
    (void)quiet;
    // In memory (/dev/shm) where there is one: the writes flush every file to the disk.
    std::string name = std::string(fs::is_directory("/dev/shm") ? "/dev/shm" : "/tmp") + "/vesk-fuzz-vfs-XXXXXX";
    if (!::mkdtemp(name.data())) return 0;
    const fs::path root = name;
    const fs::path trees[] = {root / "game", root / "mod", root / "user"};
    const fs::path outside = root / "outside";
    std::error_code ec;
    for (const fs::path& t : trees) fs::create_directories(t, ec);
    fs::create_directories(outside / "sub", ec);
    writeFile(outside / "secret", "secret");
    writeFile(outside / "sub" / "deep", "deep");
    const std::string package = [] {
        const vesk::Bytes b = vesk::buildPackage(std::vector<std::pair<std::string, vesk::Bytes>>{
            {"e.txt", vesk::Bytes{'x'}}, {"userdata/z", vesk::Bytes{'y'}}});
        return std::string(b.begin(), b.end());
    }();

    Input in(data, size);
    bool loose = in.next() & 1;
    std::vector<fs::path> folders(std::begin(trees), std::end(trees));
    std::vector<fs::path> files;
    for (int op = 0; op < 48 && in.more(); ++op) {
        const unsigned kind = in.next() % 7;
        const fs::path& dir = folders[in.next() % folders.size()];
        const fs::path at = dir / kNames[in.next() % std::size(kNames)];
        const bool inUser = inside(at, trees[2]);
        switch (kind) {
        case 0:
            if (fs::create_directory(at, ec)) folders.push_back(at);
            break;
        case 1: writeFile(at, in.next() & 1 ? std::string_view(package) : std::string_view("loose")); files.push_back(at); break;
        case 2: {  // a link to a folder of the trees (absolute or relative), outside, or the root of the disk
            const unsigned t = in.next();
            fs::path target = t % 5 == 0 ? outside : folders[t % folders.size()];
            if (t % 5 == 1) target = target.lexically_relative(at.parent_path());
            if (t % 11 == 3 && inUser) target = "/";  // only the user folder may point at the whole disk
            fs::create_directory_symlink(target, at, ec);
            if (!ec) folders.push_back(at);
            break;
        }
        case 3: {  // a link to a file, dangling or not
            const unsigned t = in.next();
            fs::path target = t % 3 == 0 ? outside / "secret" : (t % 3 == 1 ? outside / "none" : fs::path("missing"));
            if (!files.empty() && t % 4 == 3) target = files[t % files.size()];
            fs::create_symlink(target, at, ec);
            break;
        }
        case 4: fs::create_hard_link(outside / "secret", at, ec); break;
        case 5: loose = !loose; break;
        case 6: fs::create_symlink(at, at, ec); break;  // a link to itself
        }
    }
    const auto before = snapshot(outside);
    const fs::path realUser = fs::canonical(trees[2], ec);

    vesk::Vfs v;
    v.gameRoot = trees[0];
    v.looseGameFiles = loose;
    v.addModLayer(trees[1], "m/", "m");
    v.initUserdata(trees[2]);
    v.scanAll();
    // Each real folder once per tree scanned (game, mod, its "files", user): a bounded index.
    if (v.index.size() > 8 * (folders.size() + files.size() + 4)) __builtin_trap();
    vesk::Bytes out;
    std::vector<std::string> userKeys;
    for (const auto& [key, record] : v.index) {
        if (key.rfind("userdata/", 0) == 0) {
            userKeys.push_back(key);
            if (record.kind == vesk::Vfs::Kind::disk) {
                const fs::path real = fs::weakly_canonical(record.diskPath, ec);
                if (!ec && !inside(real, realUser) && real != realUser) __builtin_trap();
            }
        }
        (void)v.read(key, out);
        (void)v.readHead(key, out, 3);
    }
    (void)v.listFiles("userdata", "");
    (void)v.listDirs("userdata");

    // Writes at some user paths indexed and at names the generator used.
    Input again(data, size);
    std::vector<std::string> targets;
    for (std::size_t i = 0; i < userKeys.size() && targets.size() < 3; i += 1 + userKeys.size() / 3) targets.push_back(userKeys[i]);
    for (int i = 0; i < 3 && again.more(); ++i) targets.push_back(std::string("userdata/") + kNames[again.next() % std::size(kNames)]);
    for (const std::string& key : targets) {
        (void)v.write(key, vesk::asBytes("written"));
        (void)v.writePackage(key + (key.size() % 2 ? ".gs" : ""), {{"p", std::make_shared<const vesk::Bytes>(vesk::Bytes{'p'})}});
        fs::path disk;
        (void)v.writableDiskPath(key, disk);
    }
    v.finishWrites(true);
    vesk::Vfs::waitForWrites();
    if (snapshot(outside) != before) __builtin_trap();
    fs::remove_all(root, ec);
    return 0;
}
