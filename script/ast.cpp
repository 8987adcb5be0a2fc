/*
 * Renders a syntax tree as indented text. dumpAst owns the output string and dumpInto appends to
 * it in preorder: a node's own line, then the default values of its parameters, then its children.
 * Kind names come from a table indexed by the numeric code of N.
 */
#include "script/ast.h"

#include "core/text.h"

#include <cinttypes>
#include <cstdio>

namespace vesk::script {

namespace {

// Must keep the order of enum N. The size check below catches an added or removed kind, but not
// two swapped names.
const char* const kNodeNames[] = {
    "Int", "Float", "String", "Char", "True", "False", "Null", "This", "Current", "SkipFrame",
    "Var", "Ident", "WithMember", "Member", "Index", "Call", "Unary", "Postfix", "Binary",
    "Assign", "ArrayLit", "MapLit", "Keys", "Values", "Defined", "Load", "Macro", "Thread",
    "FunctionExpr", "Program", "Block", "Empty", "ExprStmt", "If", "While", "DoWhile", "For",
    "Foreach", "ForeachReverse", "Loop", "With", "Return", "Break", "Continue", "Exit", "Wait",
    "WaitUntil", "WaitWhile", "Pause", "Resume", "Echo", "Assert", "Delete", "Local", "Global",
    "Export", "FunctionDecl", "EventDecl",
};
constexpr std::size_t kNodeCount = sizeof(kNodeNames) / sizeof(kNodeNames[0]);
static_assert(kNodeCount == 58);

void dumpInto(std::string& out, const Node* node, int indent) {
    out.append(static_cast<std::size_t>(indent < 0 ? 0 : indent), ' ');
    if (!node) {
        out += "nil\n";
        return;
    }
    out += nodeName(node->kind);
    if (node->op != Op::None) {
        out += ' ';
        out += opText(node->op);
    }
    // An empty string literal therefore prints as a bare String, without quotes.
    if (!node->text.empty()) {
        out += " '";
        out += utf16ToUtf8(node->text);
        out += '\'';
    }
    // The longest number needs 319 bytes: a space, a sign, 316 characters and the NUL.
    char buf[400];
    if (node->kind == N::Int || node->kind == N::Char) {
        std::snprintf(buf, sizeof buf, " %" PRId64, node->intValue);
        out += buf;
    } else if (node->kind == N::Float) {
        // Fixed notation of the largest double is 316 characters.
        std::snprintf(buf, sizeof buf, " %f", node->floatValue);
        out += buf;
    }
    if ((node->kind == N::WithMember || node->kind == N::Member) && node->intValue != 0) out += " $";
    for (const Param& p : node->params) {
        out += " param:";
        out += utf16ToUtf8(p.name);
        if (p.defaultValue) out += '=';
    }
    out += '\n';
    // Defaults go after the line break because each is a subtree with lines of its own. At indent
    // 2 they start at column 6, children at 4.
    for (const Param& p : node->params) {
        if (p.defaultValue) dumpInto(out, p.defaultValue.get(), indent + 4);
    }
    for (const NodePtr& c : node->children) dumpInto(out, c.get(), indent + 2);
}

} // namespace

const char* nodeName(N kind) {
    const auto i = static_cast<std::size_t>(kind);
    // Code 57 gives "EventDecl", 58 already "?".
    return i < kNodeCount ? kNodeNames[i] : "?";
}

std::string dumpAst(const Node* node, int indent) {
    std::string out;
    dumpInto(out, node, indent);
    return out;
}

} // namespace vesk::script
