#pragma once
// Tokens of the script language: one pass over UTF-16 source into a flat token vector.
// Also the operator and keyword vocabularies; their numbers are shared with the compiler and the
// VM's operator instructions, so they never change.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vesk::script {

enum class TokenKind : std::uint8_t {
    End, Ident, Keyword, Var, Int, Float, String, Char, Operator,
    LParen, RParen, LBracket, RBracket, LBrace, RBrace, Comma, Dot, Semicolon, ColonColon,
    Error,
};

enum class Op : std::uint8_t {
    None, Add, Sub, Mul, Div, Mod, Eq, Ne, Lt, Le, Gt, Ge, Shl, Shr, UShr, LogAnd, LogOr, Not,
    BitAnd, BitOr, BitXor, BitNot, PreInc, PreDec, PostInc, PostDec, Plus, Neg,
    Assign, AddAssign, SubAssign, MulAssign, DivAssign, ModAssign, AndAssign, OrAssign, XorAssign,
    ShlAssign, ShrAssign, UShrAssign, Question, Colon, Ref, Hash,
};

enum class Kw : std::uint8_t {
    None, Array, Assert, Break, Continue, Current, Defined, Delete, Do, Echo, Else, Event, Exit,
    Export, False, For, Foreach, ForeachReverse, Function, Global, If, Keys, Load, Local, Loop,
    Macro, Map, Null, Pause, Resume, Return, SkipFrame, This, Thread, True, Values, Wait,
    WaitUntil, WaitWhile, While, With,
};

enum class Fixity : std::uint8_t { Left, Right, Postfix, Prefix };

struct OpInfo {
    std::int32_t prec;  // lower binds tighter
    Fixity fixity;
};

struct Token {
    TokenKind kind = TokenKind::End;
    Kw kw = Kw::None;
    Op op = Op::None;
    // Identifier/keyword text, variable name without '$', literal content after escapes, or the
    // message of an error token.
    std::u16string text;
    std::int64_t intValue = 0;  // integer value; first code unit of a char literal
    double floatValue = 0;
    std::int32_t line = 0;      // 1-based
    std::int32_t column = 0;    // 1-based, in UTF-16 code units from the line start
};

// Never throws for bad input: the last token is End, or Error (message in `text`) after the first
// lexical error.
std::vector<Token> tokenize(const std::u16string& source);

// The tokens of tokenize() one at a time, so a reader needs no list of them all. After End or
// Error, next() gives that token again. The source must outlive the reader.
class TokenReader {
public:
    explicit TokenReader(const std::u16string& source);
    ~TokenReader();
    TokenReader(const TokenReader&) = delete;
    TokenReader& operator=(const TokenReader&) = delete;

    Token next();
    // The same into `t`, whatever it held before; its text buffer is reused.
    void next(Token& t);

private:
    class Lexer;
    std::unique_ptr<Lexer> lexer_;
    std::unique_ptr<Token> last_;  // End or Error, once read
};

OpInfo opInfo(Op op);          // {99, Left} for codes without an entry
const char* opText(Op op);     // "?" for codes without an entry
const char* kwText(Kw kw);     // "?" for 0 and unknown codes
// One code unit per byte, zero-extended (no UTF-8 decoding): for ASCII texts of the program's own.
std::u16string u16(const char* s);

} // namespace vesk::script
