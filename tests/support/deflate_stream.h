#pragma once
// Deflate (RFC 1951) data and zlib (RFC 1950) streams put together block by block, for the
// decoders' edge cases that encoders do not write: wrong stored-length complements, any header
// bytes, no final block, hand-chosen Huffman code lengths.
//   DeflateStream().stored(rows, false).stored({}, true).zlib()
#include "core/bytes.h"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace vesk::test {

class DeflateStream {
public:
    // A stored block; `complement` is written in place of the length's true complement.
    DeflateStream& stored(ByteView data, bool final, std::optional<std::uint16_t> complement = {});

    // A dynamic-Huffman block holding `literals` and the end code. HLIT and HDIST are the sizes of
    // the two length lists (which may break the format's limits); every length is written
    // literally through the code-length code given by `clLengths` (by symbol 0 to 18, all 19
    // sent). Each code is the canonical one of its lengths; the literals and 256 need a code.
    DeflateStream& dynamic(const std::vector<std::uint8_t>& litLengths, const std::vector<std::uint8_t>& distLengths,
                           const std::array<std::uint8_t, 19>& clLengths, ByteView literals, bool final);

    // The deflate data, the last byte padded with zero bits.
    Bytes raw() const;
    // Header bytes, the deflate data and the Adler-32 of the content (or `adler` when given).
    Bytes zlib(std::uint8_t cmf = 0x78, std::uint8_t flg = 0x01, std::optional<std::uint32_t> adler = {}) const;
    // The bytes the blocks hold, in order.
    const Bytes& content() const { return content_; }

private:
    void bits(std::uint32_t value, int count);  // least significant bit first
    void code(std::uint32_t code, int length);  // a Huffman code, most significant bit first
    Bytes out_;
    int bitCount_ = 0;  // bits used in the last byte of out_ (0: start a new byte)
    Bytes content_;
};

} // namespace vesk::test
