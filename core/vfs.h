#pragma once
// The virtual file system of the game's data: one ordered index from virtual path to record over
// the game folder, the data folder, the mods, the user folder ("userdata/") and the game's own
// saves and maps.
//
// Virtual paths are UTF-8, '/'-separated, without a leading '/', compared byte by byte and
// exactly. A key ending in '/' is a folder record.
//
// Everything that changes the index runs on the main thread, without a lock; other threads may
// use find, listFiles, listDirs and reads only while the main thread leaves the index alone.
#include "core/archive.h"
#include "core/bytes.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {

class Vfs {
public:
    enum class Kind : std::int32_t {
        archive = 0,  // an entry of a mounted archive
        disk = 1,     // a file on disk; for a key ending in '/', a folder on disk
        memory = 2,   // bytes held in memory
    };

    struct FileRecord {
        Kind kind = Kind::disk;
        std::int32_t archiveIndex = -1;  // position in `archives` (kind archive), else -1
        std::int32_t entryIndex = -1;    // position in that archive's entries (kind archive), else -1
        std::filesystem::path diskPath;  // kind disk, else empty
        std::shared_ptr<const Bytes> bytes;  // kind memory, else empty; never changed once indexed
    };

    struct ModLayer {
        std::filesystem::path folder;
        std::string prefix;  // virtual prefix of the mod's own folder
        std::string id;
    };

    // A loose file of a mod's "files" folder that replaced an existing record.
    struct Override {
        std::string path;
        std::string modId;
    };

    bool backgroundWrites = false;
    bool writeAnywhere = false;
    std::filesystem::path gameRoot;
    std::optional<std::filesystem::path> userdata;      // set only through initUserdata
    std::optional<std::filesystem::path> dataRoot;      // scanned after the game folder
    std::optional<std::filesystem::path> originalRoot;  // set only through setOriginalRoot
    std::string originalPrefix;
    // Scans also enter the game folder's sub-folders and the user folder's "addons".
    bool looseGameFiles = false;
    std::vector<ModLayer> modLayers;  // in the order added
    std::vector<Override> overrides;  // of the last full scan
    std::vector<Archive> archives;    // in mount order; a position holds until the next full scan
    std::map<std::string, FileRecord, std::less<>> index;

    // Waits for background writes, then rebuilds everything (scanAll).
    void rescan();
    // Rebuilds `archives` and `index` from all sources; records in memory stay.
    void scanAll();
    // Indexes one folder tree below `prefix`; `modId` marks a mod's "files" folder.
    void scanTree(const std::filesystem::path& folder, const std::string& prefix, bool skipUserdata,
                  const std::optional<std::string>& modId);
    // Mounts the game's own saves and indexes its maps, below `originalPrefix`.
    void scanOriginal();
    // Opens one GS10 file and adds the entries whose keys are free; true when it was appended to
    // `archives` (also when it added no record). A failure is logged and adds nothing.
    bool mountArchive(const std::filesystem::path& file, const std::string& folderName,
                      const std::string& basePrefix, bool savesOnly, bool sharedDescriptor);
    // Removes the records of every archive opened from `file`; positions of archives stay.
    void dropArchive(const std::filesystem::path& file);
    // Takes effect at the next full scan.
    void addModLayer(const std::filesystem::path& folder, const std::string& prefix, const std::string& id);
    // Sets, creates (one level) and indexes the user folder at once, beside what is indexed.
    void initUserdata(const std::filesystem::path& folder);
    void setOriginalRoot(const std::filesystem::path& folder, const std::string& prefix);

    // The record at exactly `vpath`, or null.
    const FileRecord* find(std::string_view vpath) const;
    // Names of the files directly in `folder` whose extension (with its dot) is exactly
    // `extension` (empty: all), each once, in byte-wise order.
    std::vector<std::string> listFiles(std::string_view folder, std::string_view extension) const;
    // Names of the sub-folders of `folder` that hold any record, in byte-wise order.
    std::vector<std::string> listDirs(std::string_view folder) const;

    // Waits for the background file writes and package jobs of every Vfs of the process.
    static void waitForWrites();
};

// The entries of a folder, not recursively, in fileNameLess order (ties by raw name). A folder
// that cannot be listed gives an empty list.
std::vector<std::filesystem::directory_entry> sortedFolderEntries(const std::filesystem::path& folder);
// By file name, UTF-16 unit by unit, ASCII letters compared upper-cased.
bool fileNameLess(const std::filesystem::directory_entry& a, const std::filesystem::directory_entry& b);
// The extension is exactly ".gs" (".GS" is not).
bool hasGsExtension(const std::filesystem::path& p);
// Equal once both are lexically normalised.
bool samePath(const std::filesystem::path& a, const std::filesystem::path& b);

} // namespace vesk
