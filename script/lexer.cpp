/*
 * Turns UTF-16 script source into tokens, one per call, and answers table lookups on operators and
 * keywords. TokenReader resets the caller's token and hands it to Lexer, which skips blanks and
 * comments, records the position, then picks a scanning routine from the first character. The
 * scanners share one cursor plus line bookkeeping; a failing one records a message that becomes an
 * Error token. The first End or Error token is saved and repeated by later calls, so scanning
 * never resumes after it.
 */
#include "script/lexer.h"

#include "core/text.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>

namespace vesk::script {

namespace {

struct OpRow {
    const char* text;
    // In the table below a smaller number binds tighter: `*` has 5 and `+` has 6, so `a + b * c`
    // groups the product first.
    OpInfo info;
};

constexpr Fixity L = Fixity::Left, R = Fixity::Right, Pre = Fixity::Prefix, Post = Fixity::Postfix;

// Indexed by Op.
const OpRow kOps[] = {
    {"?", {99, L}},   {"+", {6, L}},    {"-", {6, L}},    {"*", {5, L}},    {"/", {5, L}},
    {"%", {5, L}},    {"==", {9, L}},   {"!=", {9, L}},   {"<", {8, L}},    {"<=", {8, L}},
    {">", {8, L}},    {">=", {8, L}},   {"<<", {7, L}},   {">>", {7, L}},   {">>>", {7, L}},
    {"&&", {13, L}},  {"||", {14, L}},  {"!", {3, Pre}},  {"&", {10, L}},   {"|", {12, L}},
    {"^", {11, L}},   {"~", {3, Pre}},  {"++", {3, Pre}}, {"--", {3, Pre}}, {"++", {2, Post}},
    {"--", {2, Post}}, {"+", {3, Pre}}, {"-", {3, Pre}},  {"=", {16, R}},   {"+=", {16, R}},
    {"-=", {16, R}},  {"*=", {16, R}},  {"/=", {16, R}},  {"%=", {16, R}},  {"&=", {16, R}},
    {"|=", {16, R}},  {"^=", {16, R}},  {"<<=", {16, R}}, {">>=", {16, R}}, {">>>=", {16, R}},
    {"?", {15, L}},   {":", {15, L}},   {"@", {1, Pre}},  {"#", {1, Pre}},
};
// Upper bound for opInfo and opText, which fall back to a default for an index outside the table.
constexpr std::size_t kOpCount = sizeof(kOps) / sizeof(kOps[0]);

// Indexed by Kw.
constexpr const char* kKeywords[] = {
    "?", "array", "assert", "break", "continue", "current", "defined", "delete", "do", "echo",
    "else", "event", "exit", "export", "false", "for", "foreach", "foreach_reverse", "function",
    "global", "if", "keys", "load", "local", "loop", "macro", "map", "null", "pause", "resume",
    "return", "skip_frame", "this", "thread", "true", "values", "wait", "wait_until", "wait_while",
    "while", "with",
};
// Row 0 is a placeholder, so real keywords start at index 1; makeFirstCharSets and kwText both
// skip it.
constexpr std::size_t kKwCount = sizeof(kKeywords) / sizeof(kKeywords[0]);

// Lexed operators, first complete match wins (longest forms first).
struct LexOp {
    const char* text;
    std::size_t len;
    Op op;
};
// Row order matters: an operator must come before any shorter one that is its prefix, or `>>=`
// would be read as `>` first. Each spelling has one row, so `++` always yields PreInc and `-`
// always yields Sub, although kOps also has rows for their postfix and prefix meanings.
constexpr LexOp kLexOps[] = {
    {">>>=", 4, Op::UShrAssign}, {">>>", 3, Op::UShr},    {"<<=", 3, Op::ShlAssign},
    {">>=", 3, Op::ShrAssign},   {"==", 2, Op::Eq},       {"!=", 2, Op::Ne},
    {"<=", 2, Op::Le},           {">=", 2, Op::Ge},       {"<<", 2, Op::Shl},
    {">>", 2, Op::Shr},          {"&&", 2, Op::LogAnd},   {"||", 2, Op::LogOr},
    {"++", 2, Op::PreInc},       {"--", 2, Op::PreDec},   {"+=", 2, Op::AddAssign},
    {"-=", 2, Op::SubAssign},    {"*=", 2, Op::MulAssign}, {"/=", 2, Op::DivAssign},
    {"%=", 2, Op::ModAssign},    {"&=", 2, Op::AndAssign}, {"|=", 2, Op::OrAssign},
    {"^=", 2, Op::XorAssign},    {"+", 1, Op::Add},       {"-", 1, Op::Sub},
    {"*", 1, Op::Mul},           {"/", 1, Op::Div},       {"%", 1, Op::Mod},
    {"<", 1, Op::Lt},            {">", 1, Op::Gt},        {"!", 1, Op::Not},
    {"&", 1, Op::BitAnd},        {"|", 1, Op::BitOr},     {"^", 1, Op::BitXor},
    {"~", 1, Op::BitNot},        {"=", 1, Op::Assign},    {"?", 1, Op::Question},
    {":", 1, Op::Colon},         {"@", 1, Op::Ref},       {"#", 1, Op::Hash},
};

constexpr std::size_t kLexOpCount = sizeof(kLexOps) / sizeof(kLexOps[0]);
// Each table row gets one bit in a 64-bit set, so a table with more than 64 rows would need a
// wider set.
static_assert(kKwCount <= 64 && kLexOpCount <= 64);

// A strlen that can run in a constant expression, as makeFirstCharSets needs.
constexpr std::size_t textLength(const char* t) {
    std::size_t n = 0;
    while (t[n]) ++n;
    return n;
}

// For each first character (ASCII), the set of table rows that begin with it, in bit order =
// table order: the lookups below try only those rows, in the order the whole table gives them.
struct FirstCharSets {
    std::uint64_t keywords[128] = {};
    std::uint64_t operators[128] = {};
    // Lets keywordOf reject a row by length before comparing characters, which also keeps its
    // index inside the keyword's text.
    std::uint8_t keywordLength[kKwCount] = {};
};

constexpr FirstCharSets makeFirstCharSets() {
    FirstCharSets sets;
    for (std::size_t k = 1; k < kKwCount; ++k) {
        // The mask keeps the index inside the 128 entries; the keywords are plain ASCII, so it
        // does not change them.
        sets.keywords[static_cast<unsigned char>(kKeywords[k][0]) & 127] |= std::uint64_t(1) << k;
        sets.keywordLength[k] = static_cast<std::uint8_t>(textLength(kKeywords[k]));
    }
    for (std::size_t i = 0; i < kLexOpCount; ++i)
        sets.operators[static_cast<unsigned char>(kLexOps[i].text[0]) & 127] |= std::uint64_t(1) << i;
    return sets;
}

constexpr FirstCharSets kFirstChar = makeFirstCharSets();

bool isLetter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }
bool isDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
bool isNameChar(char16_t c) { return isLetter(c) || isDigit(c) || c == u'_'; }
// The -1 result doubles as the stop signal for the loops that read hex digits.
int hexValue(char16_t c) {
    if (isDigit(c)) return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

Kw keywordOf(std::u16string_view word) {
    // The bounds are the shortest keywords (`do`, `if`) and the longest (`foreach_reverse`, 15
    // characters); adding a longer keyword means raising the limit. The check on the first
    // character keeps the set index in range.
    if (word.size() < 2 || word.size() > 15 || word[0] >= 128) return Kw::None;
    // `rows & (rows - 1)` clears the lowest set bit, so the loop visits the candidate rows in
    // ascending table order.
    for (std::uint64_t rows = kFirstChar.keywords[word[0]]; rows != 0; rows &= rows - 1) {
        const auto k = static_cast<std::size_t>(std::countr_zero(rows));
        const char* t = kKeywords[k];
        if (kFirstChar.keywordLength[k] != word.size()) continue;
        // Starts at 1 because the set was chosen by the first character, which therefore already
        // matches.
        std::size_t i = 1;
        while (i < word.size() && static_cast<char16_t>(t[i]) == word[i]) ++i;
        if (i == word.size()) return static_cast<Kw>(k);
    }
    return Kw::None;
}

// The literal's characters are ASCII digits, '.', 'e'/'E' and a sign: the exact strtod form,
// converted without the process locale. Out-of-range magnitudes saturate like strtod: infinity
// above the double range, zero below it.
double decimalToDouble(std::string_view lit) {
    double v = 0;
    auto [ptr, ec] = std::from_chars(lit.data(), lit.data() + lit.size(), v);
    // On a range error from_chars leaves the value untouched and does not say whether it was too
    // large or too small, so the code below works that out from the text.
    if (ec != std::errc::result_out_of_range) return v;
    // Decimal exponent of the first significant digit decides the direction.
    long exp10 = 0;
    std::size_t i = 0;
    long intDigits = 0;
    bool seenNonZero = false;
    long leadingFracZeros = 0;
    for (; i < lit.size() && isDigit(lit[i]); ++i) {
        // Leading zeros are not counted: `007` has one integer digit.
        if (lit[i] != '0' || seenNonZero) { seenNonZero = true; ++intDigits; }
    }
    if (i < lit.size() && lit[i] == '.') {
        for (++i; i < lit.size() && isDigit(lit[i]); ++i) {
            if (!seenNonZero) {
                if (lit[i] == '0') ++leadingFracZeros; else seenNonZero = true;
            }
        }
    }
    if (i < lit.size() && (lit[i] == 'e' || lit[i] == 'E')) {
        ++i;
        bool neg = false;
        if (i < lit.size() && (lit[i] == '+' || lit[i] == '-')) neg = lit[i++] == '-';
        for (; i < lit.size() && isDigit(lit[i]); ++i) {
            // Stops growing before it can overflow: the largest value reached is 999999999, which
            // fits even a 32-bit long.
            if (exp10 < 100000000) exp10 = exp10 * 10 + (lit[i] - '0');
        }
        if (neg) exp10 = -exp10;
    }
    // `1e400` gives 400 + 1 - 1 = 400, hence infinity. `0.001e-400` has two leading fraction zeros
    // and gives -400 - 2 - 1 = -403, hence zero.
    const long magnitude = intDigits > 0 ? exp10 + intDigits - 1 : exp10 - leadingFracZeros - 1;
    return magnitude > 0 ? std::numeric_limits<double>::infinity() : 0.0;
}

} // namespace

class TokenReader::Lexer {
public:
    explicit Lexer(const std::u16string& src) : s_(src), n_(src.size()) {}

    // The next token into `t` (a fresh token); false once it is End or Error.
    bool next(Token& t) {
        if (!skipBlanks()) {
            t = errorToken();
            return false;
        }
        // Taken before scanning, so a string that spans lines reports the line and column of its
        // opening quote.
        t.line = static_cast<std::int32_t>(line_);
        t.column = column();
        // The token keeps the End kind that the caller preset, now with the position of the end of
        // the source.
        if (pos_ >= n_) return false;
        if (!lexOne(t)) {
            // Replaces the whole token, dropping any text or value the scanner had already stored.
            t = errorToken();
            return false;
        }
        return true;
    }

private:
    // One-based and counted in UTF-16 code units, so a tab counts as one column and a surrogate
    // pair as two.
    std::int32_t column() const { return static_cast<std::int32_t>(pos_ - lineStart_ + 1); }

    // Always returns false so that a scanner can write `return fail(...)`. Only the pointer is
    // kept, so the message must live until errorToken reads it.
    bool fail(const char* msg) {
        msg_ = msg;
        return false;
    }

    Token errorToken() {
        Token t;
        t.kind = TokenKind::Error;
        t.text = utf8ToUtf16(msg_);
        // Uses the cursor at the moment of failure, not the token's start: `12ab` is reported at
        // column 3, on the `a`.
        t.line = static_cast<std::int32_t>(line_);
        t.column = column();
        return t;
    }

    void newLineAt(std::size_t lf) {
        ++line_;
        lineStart_ = lf + 1;
    }

    bool skipBlanks() {
        while (pos_ < n_) {
            const char16_t c = s_[pos_];
            // Carriage return is a plain blank and only line feed advances the line, so a CR LF
            // pair counts as one line break.
            if (c == 0 || c == 9 || c == 11 || c == 12 || c == 13 || c == 32 || c == 0xFEFF) {
                ++pos_;
            } else if (c == 10) {
                newLineAt(pos_);
                ++pos_;
            } else if (c == u'/' && pos_ + 1 < n_ && s_[pos_ + 1] == u'/') {
                pos_ += 2;
                while (pos_ < n_ && s_[pos_] != 10) ++pos_;
            } else if (c == u'/' && pos_ + 1 < n_ && s_[pos_ + 1] == u'*') {
                pos_ += 2;
                // Stops on the last code unit when no "*/" follows; that unit is where the error
                // is reported.
                while (pos_ + 1 < n_ && !(s_[pos_] == u'*' && s_[pos_ + 1] == u'/')) {
                    if (s_[pos_] == 10) newLineAt(pos_);
                    ++pos_;
                }
                if (pos_ + 1 >= n_) return fail("unterminated comment");
                pos_ += 2;
            } else {
                break;
            }
        }
        return true;
    }

    bool lexOne(Token& t) {
        const char16_t c = s_[pos_];
        if (isLetter(c) || c == u'_') return lexIdent(t);
        if (c == u'$') {
            // The `$` is left out of the text, and no keyword lookup is done: `$if` is a Var with
            // text `if`.
            const std::size_t start = ++pos_;
            while (pos_ < n_ && isNameChar(s_[pos_])) ++pos_;
            t.kind = TokenKind::Var;
            t.text.assign(s_, start, pos_ - start);
            return true;
        }
        // Must come before the decimal case, which would read the `0` and then reject the `x`.
        if (c == u'0' && pos_ + 1 < n_ && (s_[pos_ + 1] == u'x' || s_[pos_ + 1] == u'X'))
            return lexHex(t);
        if (isDigit(c) || (c == u'.' && pos_ + 1 < n_ && isDigit(s_[pos_ + 1])))
            return lexDecimal(t);
        if (c == u'"' || c == u'\'') return lexQuoted(t, c);
        switch (c) {
        case u'(': return punct(t, TokenKind::LParen, 1);
        case u')': return punct(t, TokenKind::RParen, 1);
        case u'[': return punct(t, TokenKind::LBracket, 1);
        case u']': return punct(t, TokenKind::RBracket, 1);
        case u'{': return punct(t, TokenKind::LBrace, 1);
        case u'}': return punct(t, TokenKind::RBrace, 1);
        case u',': return punct(t, TokenKind::Comma, 1);
        case u';': return punct(t, TokenKind::Semicolon, 1);
        case u'.': return punct(t, TokenKind::Dot, 1);  // a digit after it was a number above
        case u':':
            // Must come before the operator table, which would otherwise return two separate
            // colons.
            if (pos_ + 1 < n_ && s_[pos_ + 1] == u':') return punct(t, TokenKind::ColonColon, 2);
            break;
        default: break;
        }
        for (std::uint64_t rows = c < 128 ? kFirstChar.operators[c] : 0; rows != 0; rows &= rows - 1) {
            const LexOp& o = kLexOps[std::countr_zero(rows)];
            // An operator longer than the remaining source cannot match, and skipping it keeps the
            // comparison below inside the string.
            if (pos_ + o.len > n_) continue;
            std::size_t i = 0;
            while (i < o.len && s_[pos_ + i] == static_cast<char16_t>(o.text[i])) ++i;
            if (i == o.len) {
                t.kind = TokenKind::Operator;
                t.op = o.op;
                pos_ += o.len;
                return true;
            }
        }
        msgBuf_ = "unexpected character U+" + std::to_string(static_cast<unsigned>(c));
        return fail(msgBuf_.c_str());
    }

    bool punct(Token& t, TokenKind k, std::size_t len) {
        t.kind = k;
        pos_ += len;
        return true;
    }

    bool lexIdent(Token& t) {
        const std::size_t start = pos_;
        while (pos_ < n_ && isNameChar(s_[pos_])) ++pos_;
        t.text.assign(s_, start, pos_ - start);
        t.kw = keywordOf(t.text);
        t.kind = t.kw == Kw::None ? TokenKind::Ident : TokenKind::Keyword;
        return true;
    }

    bool noLetterAfterNumber() {
        // Rejects `12ab` as a whole instead of splitting it into a number and a name.
        if (pos_ < n_ && (isLetter(s_[pos_]) || s_[pos_] == u'_')) return fail("bad number literal");
        return true;
    }

    bool lexHex(Token& t) {
        pos_ += 2;
        if (pos_ >= n_ || hexValue(s_[pos_]) < 0) return fail("bad hex literal");
        // Wraps modulo 2^64 by design: long literals keep their low 64 bits.
        std::uint64_t v = 0;
        for (int d; pos_ < n_ && (d = hexValue(s_[pos_])) >= 0; ++pos_) v = v * 16 + static_cast<unsigned>(d);
        t.kind = TokenKind::Int;
        // Sixteen `F` digits therefore give -1.
        t.intValue = static_cast<std::int64_t>(v);
        return noLetterAfterNumber();
    }

    bool lexDecimal(Token& t) {
        const std::size_t start = pos_;
        bool isFloat = false;
        while (pos_ < n_ && isDigit(s_[pos_])) ++pos_;
        // `1.` is a Float, but in `1..` the first dot is left alone, giving an Int followed by Dot
        // tokens.
        if (pos_ < n_ && s_[pos_] == u'.' && !(pos_ + 1 < n_ && s_[pos_ + 1] == u'.')) {
            isFloat = true;
            ++pos_;
            while (pos_ < n_ && isDigit(s_[pos_])) ++pos_;
        }
        if (pos_ < n_ && (s_[pos_] == u'e' || s_[pos_] == u'E')) {
            // Looks ahead with a separate index and moves the cursor only if a digit follows. In
            // `1e+` the cursor stays on the `e`, which noLetterAfterNumber then rejects.
            std::size_t p = pos_ + 1;
            if (p < n_ && (s_[p] == u'+' || s_[p] == u'-')) ++p;
            if (p < n_ && isDigit(s_[p])) {
                isFloat = true;
                while (p < n_ && isDigit(s_[p])) ++p;
                pos_ = p;
            }
        }
        // Marks the end of the digits, so the conversions never see an `f` suffix.
        const std::size_t end = pos_;
        // The suffix counts only when no name character follows: `1f` is a Float, while `1foo` is
        // left on the `f` and rejected.
        if (pos_ < n_ && (s_[pos_] == u'f' || s_[pos_] == u'F') &&
            !(pos_ + 1 < n_ && isNameChar(s_[pos_ + 1]))) {
            ++pos_;
            if (!isFloat) {
                isFloat = true;
                t.floatValue = static_cast<double>(decimalInt(start, end));
            } else {
                t.floatValue = decimalFloat(start, end);
            }
            t.kind = TokenKind::Float;
            return noLetterAfterNumber();
        }
        if (isFloat) {
            t.kind = TokenKind::Float;
            t.floatValue = decimalFloat(start, end);
        } else {
            t.kind = TokenKind::Int;
            t.intValue = decimalInt(start, end);
        }
        return noLetterAfterNumber();
    }

    // Saturates at the largest signed 64-bit value (literals carry no sign).
    std::int64_t decimalInt(std::size_t b, std::size_t e) const {
        constexpr std::uint64_t kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
        std::uint64_t v = 0;
        for (std::size_t i = b; i < e; ++i) {
            const unsigned d = static_cast<unsigned>(s_[i] - u'0');
            // Tests for overflow before multiplying. With v = 922337203685477580, a next digit of
            // 7 gives exactly the maximum and is accepted, while 8 makes the bound one smaller and
            // saturates.
            if (v > (kMax - d) / 10) return static_cast<std::int64_t>(kMax);
            v = v * 10 + d;
        }
        return static_cast<std::int64_t>(v);
    }

    double decimalFloat(std::size_t b, std::size_t e) {
        lit_.clear();
        // The range holds only digits, a dot, an exponent letter and a sign, so narrowing to char
        // loses nothing.
        for (std::size_t i = b; i < e; ++i) lit_.push_back(static_cast<char>(s_[i]));
        return decimalToDouble(lit_);
    }

    bool lexQuoted(Token& t, char16_t quote) {
        ++pos_;
        // Decoded characters are appended straight to the token's text, so it must be empty on
        // entry; TokenReader::next clears it.
        std::u16string& out = t.text;
        for (;;) {
            if (pos_ >= n_) return fail("unterminated string");
            const char16_t c = s_[pos_];
            if (c == quote) {
                ++pos_;
                break;
            }
            if (c == u'\\' && pos_ + 1 < n_) {
                const char16_t e = s_[pos_ + 1];
                pos_ += 2;
                switch (e) {
                case u'"': case u'\'': case u'\\': out.push_back(e); break;
                case u'0': out.push_back(0); break;
                case u'n': out.push_back(10); break;
                case u'r': out.push_back(13); break;
                case u't': out.push_back(9); break;
                case u'u': {
                    std::size_t k = 0;
                    unsigned v = 0;
                    while (k < 4 && pos_ + k < n_ && hexValue(s_[pos_ + k]) >= 0) {
                        v = v * 16 + static_cast<unsigned>(hexValue(s_[pos_ + k]));
                        ++k;
                    }
                    if (k == 4) {
                        out.push_back(static_cast<char16_t>(v));
                    } else {
                        out.append(u"\\u");
                        out.append(s_, pos_, k);
                    }
                    pos_ += k;
                    break;
                }
                default:
                    // An unknown escape keeps its backslash, so `\d` stays two characters.
                    out.push_back(u'\\');
                    out.push_back(e);
                    // The cursor is already past the pair, so the line feed is one unit back.
                    // Without this, later tokens would get wrong line numbers.
                    if (e == 10) newLineAt(pos_ - 1);
                    break;
                }
                continue;
            }
            if (c == 10) newLineAt(pos_);
            out.push_back(c);
            ++pos_;
        }
        if (quote == u'"') {
            t.kind = TokenKind::String;
        } else {
            t.kind = TokenKind::Char;
            // The value is the first code unit, or 0 for an empty literal; the full text stays in
            // the token as well.
            t.intValue = out.empty() ? 0 : out[0];
        }
        return true;
    }

    // A reference, not a copy: the source must outlive the lexer, and its length, read once into
    // n_, must not change.
    const std::u16string& s_;
    const std::size_t n_;
    std::size_t pos_ = 0;
    std::size_t line_ = 1;
    std::size_t lineStart_ = 0;
    const char* msg_ = "";
    // Owns a message built at run time, so that msg_ still points at live text after lexOne
    // returns.
    std::string msgBuf_;
    // A member so that successive float literals reuse its storage.
    std::string lit_;
};

TokenReader::TokenReader(const std::u16string& source) : lexer_(std::make_unique<Lexer>(source)) {}

// Defined here because destroying the owned Lexer needs its complete type.
TokenReader::~TokenReader() = default;

Token TokenReader::next() {
    Token t;
    next(t);
    return t;
}

void TokenReader::next(Token& t) {
    if (last_) {
        t = *last_;
        return;
    }
    // As a fresh token, but for the text's capacity.
    t.kind = TokenKind::End;
    t.kw = Kw::None;
    t.op = Op::None;
    t.text.clear();
    t.intValue = 0;
    t.floatValue = 0;
    t.line = 0;
    t.column = 0;
    // After an error the cursor may be in the middle of a literal, so the saved copy also prevents
    // scanning from resuming there.
    if (!lexer_->next(t)) last_ = std::make_unique<Token>(t);
}

// The result is never empty: its last token is End, or Error if scanning failed, and callers must
// check which.
std::vector<Token> tokenize(const std::u16string& source) {
    std::vector<Token> out;
    TokenReader reader(source);
    do {
        out.push_back(reader.next());
    } while (out.back().kind != TokenKind::End && out.back().kind != TokenKind::Error);
    return out;
}

OpInfo opInfo(Op op) {
    const auto i = static_cast<std::size_t>(op);
    return i < kOpCount ? kOps[i].info : OpInfo{99, Fixity::Left};
}

const char* opText(Op op) {
    const auto i = static_cast<std::size_t>(op);
    return i < kOpCount ? kOps[i].text : "?";
}

const char* kwText(Kw kw) {
    const auto i = static_cast<std::size_t>(kw);
    return i > 0 && i < kKwCount ? kKeywords[i] : "?";
}

// Widens byte by byte and does not decode UTF-8: a byte of 0x80 or more becomes the code unit of
// the same value, and the unsigned cast prevents sign extension. The input must be a non-null,
// zero-terminated string.
std::u16string u16(const char* s) {
    std::u16string out;
    for (; *s; ++s) out.push_back(static_cast<unsigned char>(*s));
    return out;
}

} // namespace vesk::script
