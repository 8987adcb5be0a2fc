/*
 * Lays out described GS10 archives as bytes and writes them, whole or damaged, into a temporary
 * game folder. The chained GsArchive methods just record entries and texts; build() works out the
 * layout anew for each bytes() or corrupted() call, so entry fields may be changed until then.
 * build() also reports where the stored bytes of the entries landed, which lets corrupted() damage
 * one entry and leave the directory intact. GameFolder hands the finished strings to its TempDir.
 */
#include "tests/support/game_folder.h"

#include <zlib.h>

#include <stdexcept>

namespace vesk::test {

std::string le32(std::uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    return s;
}

std::string zlibCompress(std::string_view content) {
    // n goes in as the buffer's capacity, large enough for incompressible input, and comes back as
    // the stream's real length, hence the resize at the end.
    uLongf n = compressBound(static_cast<uLong>(content.size()));
    std::string out(n, '\0');
    if (compress2(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(content.data()),
                  static_cast<uLong>(content.size()), Z_DEFAULT_COMPRESSION) != Z_OK)
        throw std::runtime_error("compress2 failed");
    out.resize(n);
    return out;
}

GsArchive& GsArchive::stored(std::string name, std::string content) {
    entries.push_back({std::move(name), std::move(content), false});
    return *this;
}
GsArchive& GsArchive::deflated(std::string name, std::string content) {
    entries.push_back({std::move(name), std::move(content), true});
    return *this;
}
// The content still supplies the recorded size and the four leading bytes in the record; the
// stream is not compared with it.
GsArchive& GsArchive::packed(std::string name, std::string content, std::string zlibStream) {
    entries.push_back({std::move(name), std::move(content), true});
    entries.back().packed = std::move(zlibStream);
    return *this;
}
GsArchive& GsArchive::folderPrefix(std::string text) {
    folderPrefixes.push_back(std::move(text));
    return *this;
}
GsArchive& GsArchive::mountPath(std::string text) {
    mountPaths.push_back(std::move(text));
    return *this;
}
GsArchive& GsArchive::info(std::string text) {
    infoText = std::move(text);
    return *this;
}

namespace {

std::string textRecord(std::uint32_t id, const std::string& text) {
    return le32(id) + le32(static_cast<std::uint32_t>(text.size())) + text;
}

struct Built {
    std::string file;
    std::vector<std::size_t> dataAt;  // file offset of each entry's stored bytes
    std::vector<std::size_t> dataSize;
};

Built build(const GsArchive& a) {
    std::vector<std::string> stored;
    // A ready-made stream wins over the deflate flag. Index i here matches index i of a.entries,
    // which the loops below rely on.
    for (const auto& e : a.entries) stored.push_back(e.packed ? *e.packed : e.deflate ? zlibCompress(e.content) : e.content);
    std::string data;
    std::vector<std::size_t> rel;
    for (const auto& s : stored) {
        rel.push_back(data.size());
        data += s;
    }
    std::string dirBody;
    for (const auto& t : a.folderPrefixes) dirBody += textRecord(0x01130000, t);
    for (const auto& t : a.mountPaths) dirBody += textRecord(0x01140000, t);
    const std::size_t recordsAt = dirBody.size();
    for (const auto& e : a.entries) {
        std::uint32_t id = (e.deflate ? 0x01120000u : 0x01110000u) | e.idLowBits;
        // The record is reserved as zeros first, because the data offset it must hold depends on
        // the size of the finished directory.
        dirBody += le32(id) + le32(e.recordLength) + std::string(e.recordLength, '\0');
    }
    // The extra 4 counts the entry count, which belongs to the chunk's payload but is not part of
    // dirBody.
    std::string dirChunk = le32(0x01100000) + le32(static_cast<std::uint32_t>(4 + dirBody.size())) +
                           le32(static_cast<std::uint32_t>(a.entries.size())) + dirBody;
    std::string dataChunk = le32(0x01200000) + le32(static_cast<std::uint32_t>(data.size())) + data;
    // The 16 is the file header and the 8 the data chunk's own header. One plain entry and no
    // texts give a directory chunk of 8 + 4 + 152 = 164 bytes, so the data starts at 16 + 164 + 8
    // = 188; with the data first it starts at 24.
    const std::size_t dataStart = 16 + (a.dataFirst ? 8 : dirChunk.size() + 8);  // file offset
    // Fill the entry records now that the data's place is known.
    std::size_t rec = 8 + 4 + recordsAt;  // inside dirChunk
    for (std::size_t i = 0; i < a.entries.size(); ++i) {
        const auto& e = a.entries[i];
        // These are the first bytes of the unpacked content, also for a deflated entry. Shorter
        // content is padded with zeros: "hi" gives 68 69 00 00.
        std::string head = e.content.substr(0, 4);
        head.resize(4, '\0');
        // Offsets in the record count from the end of the 16-byte file header, so data at file
        // offset 188 is recorded as 172. Four 4-byte fields and a name of up to 128 bytes need at
        // most 144 bytes, the smallest record length allowed.
        std::string payload = head + le32(static_cast<std::uint32_t>(dataStart + rel[i] - 16)) +
                              le32(e.recordedSize.value_or(static_cast<std::uint32_t>(e.content.size()))) +
                              le32(e.recordedPackedSize.value_or(static_cast<std::uint32_t>(stored[i].size()))) +
                              e.name.substr(0, 128);
        // Skips the record's id and length and overwrites reserved zeros with as many bytes, so
        // the chunk keeps the size that dataStart was computed from.
        dirChunk.replace(rec + 8, payload.size(), payload);
        rec += 8 + e.recordLength;
    }
    std::string root = a.dataFirst ? dataChunk + dirChunk : dirChunk + dataChunk;
    std::string trailer;
    if (a.infoText) trailer = le32(1) + le32(static_cast<std::uint32_t>(a.infoText->size())) + *a.infoText;
    // The first size field leaves out the 8 bytes of the magic and itself but includes the
    // trailer; the second covers the two chunks without the trailer.
    const std::size_t total = 16 + root.size() + trailer.size();
    Built b;
    b.file = "GS10" + le32(static_cast<std::uint32_t>(total - 8)) + le32(0x01000000) +
             le32(static_cast<std::uint32_t>(root.size())) + root + trailer;
    for (std::size_t i = 0; i < a.entries.size(); ++i) {
        b.dataAt.push_back(dataStart + rel[i]);
        b.dataSize.push_back(stored[i].size());
    }
    return b;
}

} // namespace

std::string GsArchive::bytes() const { return build(*this).file; }

std::string GsArchive::corrupted(std::size_t i) const {
    Built b = build(*this);
    // An empty stored entry has no bytes to flip and throws; an empty deflated one still has a
    // zlib stream and can be damaged.
    if (i >= entries.size() || b.dataSize[i] == 0) throw std::logic_error("no stored bytes to corrupt");
    // Keep the two-byte zlib header so the damage lies in the deflate data or its check value.
    std::size_t from = b.dataAt[i] + (entries[i].deflate && b.dataSize[i] > 2 ? 2 : 0);
    // XOR with a nonzero constant changes each byte it touches and keeps the length, so sizes and
    // offsets in the directory still hold.
    for (std::size_t k = from; k < b.dataAt[i] + b.dataSize[i]; ++k) b.file[k] = static_cast<char>(b.file[k] ^ 0x5A);
    return b.file;
}

std::filesystem::path GameFolder::archive(std::string_view rel, const GsArchive& a) const {
    return dir_.write(rel, a.bytes());
}
std::filesystem::path GameFolder::loose(std::string_view rel, std::string_view content) const {
    return dir_.write(rel, content);
}
std::filesystem::path GameFolder::corrupt(std::string_view rel, const GsArchive& a, std::size_t entry) const {
    return dir_.write(rel, a.corrupted(entry));
}
std::filesystem::path GameFolder::truncated(std::string_view rel, const GsArchive& a, std::size_t keep) const {
    // A keep beyond the archive's size gives the whole file.
    return dir_.write(rel, a.bytes().substr(0, keep));
}
std::filesystem::path GameFolder::folder(std::string_view rel) const {
    std::filesystem::path p = dir_ / rel;
    std::filesystem::create_directories(p);
    return p;
}

} // namespace vesk::test
