/*
 * Writes a deflate stream block by block, with the caller choosing the code lengths, so that
 * unusual or broken streams can be made on purpose. Each block appends its bits to out_ and the
 * bytes it stands for to content_, from which zlib() computes its checksum. Blocks follow one
 * another at the current bit position, so they must be added in stream order, with the final flag
 * on the last one of a well-formed stream.
 */
#include "tests/support/deflate_stream.h"

#include <zlib.h>

#include <stdexcept>

namespace vesk::test {

namespace {

// The canonical codes of a list of lengths (RFC 1951, 3.2.2); 0 for symbols without a length.
std::vector<std::uint32_t> canonicalCodes(const std::vector<std::uint8_t>& lengths) {
    // Lengths must not exceed 15, as they index these arrays.
    std::uint32_t count[16] = {}, next[16] = {};
    for (std::uint8_t l : lengths) ++count[l];
    // Symbols without a code must not shift the first code of length 1. Lengths {2, 1, 3, 3} give
    // the first codes 0, 2 and 6 for lengths 1 to 3, and so the codes 10, 0, 110 and 111 in
    // binary.
    count[0] = 0;
    std::uint32_t code = 0;
    for (int len = 1; len <= 15; ++len) {
        code = (code + count[len - 1]) << 1;
        next[len] = code;
    }
    std::vector<std::uint32_t> codes(lengths.size(), 0);
    for (std::size_t s = 0; s < lengths.size(); ++s)
        if (lengths[s]) codes[s] = next[lengths[s]]++;
    return codes;
}

constexpr int kClOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

} // namespace

// Fills each byte from its lowest bit. bitCount_ is the number of bits used in the last byte, and
// 0 means that the next bit opens a new one.
void DeflateStream::bits(std::uint32_t value, int count) {
    for (int i = 0; i < count; ++i) {
        if (bitCount_ == 0) out_.push_back(0);
        out_.back() = static_cast<std::uint8_t>(out_.back() | (((value >> i) & 1) << bitCount_));
        bitCount_ = (bitCount_ + 1) & 7;
    }
}

// Huffman codes go out highest bit first, unlike the plain numbers that bits() writes, so they are
// sent one bit at a time.
void DeflateStream::code(std::uint32_t c, int length) {
    for (int i = length - 1; i >= 0; --i) bits((c >> i) & 1, 1);
}

DeflateStream& DeflateStream::stored(ByteView data, bool final, std::optional<std::uint16_t> complement) {
    if (data.size() > 0xFFFF) throw std::logic_error("a stored block holds at most 65535 bytes");
    bits(final ? 1 : 0, 1);
    bits(0, 2);
    // The unused bits of the last byte stay zero, and the length follows in a new byte. Only whole
    // bytes are added after this, so the next block also starts on a boundary.
    bitCount_ = 0;  // to the byte boundary
    const auto len = static_cast<std::uint16_t>(data.size());
    // Passing a complement replaces the correct one, which gives a block whose length check fails.
    const std::uint16_t nlen = complement.value_or(static_cast<std::uint16_t>(~len));
    out_.insert(out_.end(), {std::uint8_t(len), std::uint8_t(len >> 8), std::uint8_t(nlen), std::uint8_t(nlen >> 8)});
    out_.insert(out_.end(), data.begin(), data.end());
    content_.insert(content_.end(), data.begin(), data.end());
    return *this;
}

DeflateStream& DeflateStream::dynamic(const std::vector<std::uint8_t>& litLengths,
                                      const std::vector<std::uint8_t>& distLengths,
                                      const std::array<std::uint8_t, 19>& clLengths, ByteView literals, bool final) {
    // Both counts are stored in 5 bits, less 257 and less 1. This is checked before the first bit
    // is written, while the later checks can throw with the block half written.
    if (litLengths.size() < 257 || litLengths.size() > 288 || distLengths.empty() || distLengths.size() > 32)
        throw std::logic_error("HLIT or HDIST does not fit its field");
    bits(final ? 1 : 0, 1);
    bits(2, 2);
    bits(static_cast<std::uint32_t>(litLengths.size() - 257), 5);
    bits(static_cast<std::uint32_t>(distLengths.size() - 1), 5);
    // All 19 code-length entries are sent, so the 4-bit field holds 15 and no trailing zeros are
    // trimmed.
    bits(19 - 4, 4);
    for (int s : kClOrder) bits(clLengths[s], 3);
    const std::vector<std::uint8_t> cl(clLengths.begin(), clLengths.end());
    const std::vector<std::uint32_t> clCodes = canonicalCodes(cl);
    // Each length is sent as its own symbol, without the repeat codes 16 to 18, so every length in
    // use, 0 included, needs a code in clLengths.
    auto sendLengths = [&](const std::vector<std::uint8_t>& lengths) {
        for (std::uint8_t l : lengths) {
            if (!cl[l]) throw std::logic_error("a length without a code-length code");
            code(clCodes[l], cl[l]);
        }
    };
    sendLengths(litLengths);
    sendLengths(distLengths);
    const std::vector<std::uint32_t> litCodes = canonicalCodes(litLengths);
    for (std::uint8_t b : literals) {
        if (!litLengths[b]) throw std::logic_error("a literal without a code");
        code(litCodes[b], litLengths[b]);
    }
    if (!litLengths[256]) throw std::logic_error("no end code");
    code(litCodes[256], litLengths[256]);
    content_.insert(content_.end(), literals.begin(), literals.end());
    return *this;
}

Bytes DeflateStream::raw() const { return out_; }

Bytes DeflateStream::zlib(std::uint8_t cmf, std::uint8_t flg, std::optional<std::uint32_t> adler) const {
    // The checksum covers the uncompressed bytes and is stored highest byte first. A given value
    // replaces it, for streams that must fail the check.
    const std::uint32_t sum = adler.value_or(static_cast<std::uint32_t>(
        ::adler32(::adler32(0, nullptr, 0), content_.data(), static_cast<uInt>(content_.size()))));
    Bytes z{cmf, flg};
    z.insert(z.end(), out_.begin(), out_.end());
    z.insert(z.end(), {std::uint8_t(sum >> 24), std::uint8_t(sum >> 16), std::uint8_t(sum >> 8), std::uint8_t(sum)});
    return z;
}

} // namespace vesk::test
