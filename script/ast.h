#pragma once
// The syntax tree of one script file, built by parse() and walked once by the compiler.
// Every node has the same shape; its kind says which fields and children carry meaning.
#include "script/lexer.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vesk::script {

// Codes 0..28 are expressions, 29..57 statements (Program is the root only).
enum class N : std::uint8_t {
    Int, Float, String, Char, True, False, Null, This, Current, SkipFrame, Var, Ident, WithMember,
    Member, Index, Call, Unary, Postfix, Binary, Assign, ArrayLit, MapLit, Keys, Values, Defined,
    Load, Macro, Thread, FunctionExpr,
    Program, Block, Empty, ExprStmt, If, While, DoWhile, For, Foreach, ForeachReverse, Loop, With,
    Return, Break, Continue, Exit, Wait, WaitUntil, WaitWhile, Pause, Resume, Echo, Assert, Delete,
    Local, Global, Export, FunctionDecl, EventDecl,
};

struct Node;
using NodePtr = std::unique_ptr<Node>;

struct Param {
    std::u16string name;     // without the '$'
    NodePtr defaultValue;    // null when the parameter has none
};

// Children layout per kind (optional entries in brackets):
//   Member: object; Index: object [, index]; Call: callee, args...; Unary/Postfix/Keys/Values/
//   Defined: operand; Binary/Assign: left, right; ArrayLit: elements; MapLit: key, value, ...;
//   Load: a, or b, a for "load a :: b"; Macro: body, args...; Thread: statement [, group];
//   FunctionExpr/FunctionDecl: the Block; If: cond, then [, else]; While: cond, body;
//   DoWhile: body, cond; For: init, cond, step, body (always four); Foreach/ForeachReverse/With:
//   subject, body; Loop: body; Return/Wait/Pause/Resume/Echo/Assert/Delete/Export: [value];
//   WaitUntil/WaitWhile: cond; Local/Global: one or more; EventDecl: target, body [, cond].
// A conditional "c ? a : b" is Binary ':' over (Binary '?' over c, a) and b.
struct Node {
    N kind = N::Int;
    Op op = Op::None;           // Unary, Postfix, Binary and Assign only
    // Levels of the subtree rooted here (1 for a leaf). The parser keeps it below
    // kMaxNesting, so recursive walks over a parsed tree have a bounded depth.
    std::uint16_t height = 1;
    std::int32_t line = 0;
    std::u16string text;        // name or literal content
    // Int value; first code unit of a Char; 1 on Member/WithMember written as a '$' name.
    std::int64_t intValue = 0;
    double floatValue = 0;      // Float value
    std::vector<NodePtr> children;  // never null entries
    std::vector<Param> params;      // FunctionDecl, FunctionExpr, EventDecl

    Node() = default;
    Node(N k, std::int32_t ln) : kind(k), line(ln) {}
};

// Nesting bound of parsed trees: the height of any tree parse() returns, and the depth of the
// parser's own recursion, stay at or below it.
constexpr int kMaxNesting = 400;

const char* nodeName(N kind);  // "Int" .. "EventDecl"; "?" for unknown codes
// One line per node, children indented by 2 more spaces and default values of parameters by 4.
std::string dumpAst(const Node* node, int indent);

} // namespace vesk::script
