#pragma once
// Deflate (RFC 1951) and zlib (RFC 1950) streams, Adler-32.
// All functions are pure and thread-safe; they print nothing. Decoders report only success or failure
// and never read past the input view, crash, hang or grow the output beyond what the input can yield.
#include "core/bytes.h"

#include <cstdint>

namespace vesk {

// No output limit for the inflaters below.
inline constexpr std::uint64_t kInflateNoLimit = UINT64_MAX;

// Appends the decoded raw deflate data to `out`. Distances may reach back into bytes `out` held before.
// `sizeHint` (0 for none) is the expected output length: right hints avoid every regrowth. What is
// reserved from a hint is capped, so a lying hint cannot allocate far beyond what the input can yield.
// `maxOut` caps the bytes this call may append: data that would decode to more fails, and `out` then
// holds at most `maxOut` new bytes. After any failure `out` holds what was decoded before the failing step.
bool rawInflate(ByteView in, Bytes& out);
bool rawInflate(ByteView in, Bytes& out, std::uint64_t sizeHint, std::uint64_t maxOut = kInflateNoLimit);

// Replaces `out` with the data of a whole zlib stream; true when it decoded and its Adler-32 matched.
// A rejected header leaves `out` untouched; an Adler-32 mismatch leaves the whole decoded data in it.
// Readers that know the size pass it as hint and size + 1 as `maxOut`, then compare the length.
bool zlibInflate(ByteView in, Bytes& out, std::uint64_t sizeHint, std::uint64_t maxOut = kInflateNoLimit);

// zlibInflate of a stream whose decoded size the caller was told (an archive's directory): the
// output is allocated once, never regrown. Above 64 MiB the stream is first decoded into a small
// cycling buffer to count its length, so a false claim fails without its buffer ever being sized.
// True when it decoded to exactly `size` bytes and its Adler-32 matched.
bool zlibInflateSized(ByteView in, Bytes& out, std::uint64_t size);

// Decodes only the first `n` bytes of a zlib stream from a prefix of it (the trailer is not checked).
// True when `n` bytes were decoded; `out` then holds exactly those bytes.
bool zlibInflateHead(ByteView in, Bytes& out, std::uint64_t n);

// The zlib stream of a PNG picture's image data, read the way picture readers take it: the two
// header bytes are skipped unchecked and nothing after the final block (the Adler-32) is read;
// stored blocks' length complements are not checked; a dynamic block may declare at most 286
// literal/length and 30 distance lengths and needs a complete code-length code and complete codes
// (an incomplete one only with a single symbol). True when the final block ends; a stream that
// ends before it fails. `out` holds the first min(keep, all) decoded bytes: bytes past `keep` are
// decoded and checked but not kept, so a stream of any length costs `keep` bytes plus about 1 MiB.
bool zlibInflatePicture(ByteView in, Bytes& out, std::uint64_t keep);

// Whether a PNG picture's image data stream, read as zlibInflatePicture reads it, decodes to at
// most `most` bytes. The bytes are counted in a buffer of about a megabyte and not kept, and the
// count ends about a megabyte past `most`: a stream of any length costs work for `most` bytes.
// `zlibHeader` false: the stream is raw deflate blocks from its first byte (as a CgBI picture's).
enum class PictureDataSize { fits, tooLong, damaged };
PictureDataSize pictureDataSize(ByteView in, std::uint64_t most, bool zlibHeader = true);

// Adler-32 of `in`, starting from 1 (so 1 for no bytes).
std::uint32_t adler32(ByteView in);

// A complete zlib stream (header 78 9C, dynamic-Huffman blocks, Adler-32). The output depends only on
// the input bytes: the same input always gives the same stream.
Bytes zlibDeflate(ByteView in);

} // namespace vesk
