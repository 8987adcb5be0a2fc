#pragma once
// Game-folder fixtures: GS10 archives written by a small writer of their own (system zlib for
// deflated entries), loose files, and damaged files. Shares no code with the engine's package
// writer, so that a fault in one cannot hide in both.
#include "tests/support/temp_dir.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::test {

// Four bytes, little-endian.
std::string le32(std::uint32_t v);

// One GS10 archive, described and then built into its exact bytes.
//   GsArchive().stored("a.txt", "hello").deflated("b/c.txt", big).info("built by test").bytes()
// Layout: 16-byte header, [data chunk,] directory chunk (count, text records, entry records),
// [data chunk,] then the optional information trailer.
struct GsArchive {
    struct Entry {
        std::string name;     // written as given (Windows-1252 bytes), cut to 128 bytes
        std::string content;
        bool deflate = false;
        std::uint16_t idLowBits = 0;  // low 16 bits of the record id
        std::uint32_t recordLength = 144;  // at least 144; extra bytes are zero
        // Written in the record instead of the true sizes: a directory that lies.
        std::optional<std::uint32_t> recordedSize = {}, recordedPackedSize = {};
        std::optional<std::string> packed = {};  // a deflated entry's stream as given, not made here
    };
    std::vector<Entry> entries;
    std::vector<std::string> folderPrefixes;  // each one a record, in order
    std::vector<std::string> mountPaths;
    std::optional<std::string> infoText;      // information trailer
    bool dataFirst = false;                   // data chunk before the directory chunk

    GsArchive& stored(std::string name, std::string content);
    GsArchive& deflated(std::string name, std::string content);
    // A deflated entry whose zlib stream was made elsewhere (by the writer under test).
    GsArchive& packed(std::string name, std::string content, std::string zlibStream);
    GsArchive& folderPrefix(std::string text);
    GsArchive& mountPath(std::string text);
    GsArchive& info(std::string text);

    // The whole file.
    std::string bytes() const;
    // The same file with the stored bytes of entry `i` flipped (a deflated one no longer inflates).
    std::string corrupted(std::size_t i = 0) const;
};

// The zlib stream of `content` made by the system zlib.
std::string zlibCompress(std::string_view content);

// A game folder in a fresh temporary folder.
class GameFolder {
public:
    const std::filesystem::path& root() const { return dir_.path(); }
    std::filesystem::path operator/(std::string_view rel) const { return dir_ / rel; }

    // Each writes below root() at `rel`, creating folders, and returns the file's path.
    std::filesystem::path archive(std::string_view rel, const GsArchive& a) const;
    std::filesystem::path loose(std::string_view rel, std::string_view content) const;
    std::filesystem::path corrupt(std::string_view rel, const GsArchive& a, std::size_t entry = 0) const;
    // The archive cut to its first `keep` bytes.
    std::filesystem::path truncated(std::string_view rel, const GsArchive& a, std::size_t keep) const;
    // An empty folder (and its parents).
    std::filesystem::path folder(std::string_view rel) const;

private:
    TempDir dir_;
};

} // namespace vesk::test
