// Recursive descent over the token vector; expressions by precedence climbing over opInfo().
#include "script/parser.h"

#include "core/text.h"

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace vesk::script {

// A syntax error at the token where the parser stood. Never leaves parse().
class ParseError : public std::runtime_error {
public:
    // The position is kept as numbers beside the message, so StatementParser::next() can fill the
    // error's line and column and put them in front of the text.
    ParseError(const std::string& msg, std::int32_t ln, std::int32_t col)
        : std::runtime_error(msg), line(ln), column(col) {}
    std::int32_t line;
    std::int32_t column;
};

// A lexical error, which wins over any syntax error: the whole source is lexed before the
// syntax counts. Never leaves parse().
struct LexError {
    // For an error token, text holds the lexer's message, which next() reports in place of a
    // source excerpt.
    Token token;
};

// Reads tokens as it goes and keeps only the current and next one (and the kind of the one before).
class Parser {
public:
    // Fills both slots, since the methods below expect a current and a next token. It can throw
    // LexError, which is why next() constructs the parser inside its try block.
    explicit Parser(TokenReader& reader) : reader_(reader) {
        read(tokens_[0]);
        // Nothing is read past the end token; the second slot gets a copy instead.
        if (tokens_[0].kind == TokenKind::End) tokens_[1] = tokens_[0];
        else read(tokens_[1]);
        // The program's line is that of its first token, or of the end token in an empty source.
        top_.line = cur().line;
    }
    Parser(const Parser&) = delete;
    Parser& operator=(const Parser&) = delete;

    // After a syntax error: the first lexical error in the rest of the source, which is the
    // one to report, or nothing.
    void lexRest() {
        while (peek().kind != TokenKind::End) read(tokens_[cur_ ^ 1]);
    }

    // The next statement of the program, null at its end. The program's height is kept as if
    // each statement were its child.
    NodePtr nextStatement() {
        if (cur().kind == TokenKind::End) return nullptr;
        NodePtr s = parseStatement();
        // Long programs do not add up: the height follows the tallest statement, not their number.
        raise(top_, *s);
        return s;
    }

    // The Program node without children: its line and height.
    const Node& top() const { return top_; }

private:
    // Counts one level of parser recursion; nesting beyond kMaxNesting is a syntax error, so
    // hostile sources cannot exhaust the native stack.
    class Nest {
    public:
        // parseStatement(), parseExpression() and parseUnary() each hold one. The statement ((x));
        // therefore reaches depth 7: one for the statement and two for each of the three nested
        // expressions.
        explicit Nest(Parser& p) : p_(p) {
            if (++p_.depth_ > kMaxNesting) p_.fail("nesting too deep");
        }
        ~Nest() { --p_.depth_; }
        Nest(const Nest&) = delete;
        Nest& operator=(const Nest&) = delete;

    private:
        Parser& p_;
    };

    const Token& cur() const { return tokens_[cur_]; }
    const Token& peek() const { return tokens_[cur_ ^ 1]; }
    // Writable access, used to move a token's text into the tree. That must happen before
    // advance(), which hands the slot back to the reader.
    Token& curToken() { return tokens_[cur_]; }
    bool is(TokenKind k) const { return cur().kind == k; }
    bool isKw(Kw k) const { return cur().kind == TokenKind::Keyword && cur().kw == k; }
    bool isOp(Op o) const { return cur().kind == TokenKind::Operator && cur().op == o; }
    // The two slots trade places: the next token becomes the current one and the old current
    // slot is read into (its text buffer reused) as the next.
    void advance() {
        // Lets callers advance at the end without a check of their own; prevKind_ then stays as it
        // was too.
        if (cur().kind == TokenKind::End) return;  // stays on the last token
        prevKind_ = cur().kind;
        // XOR with 1 swaps index 0 and 1, so no token is copied.
        cur_ ^= 1;
        Token& next = tokens_[cur_ ^ 1];
        if (cur().kind == TokenKind::End) next = cur();
        else read(next);
    }

    // Tokens are read one ahead, so a lexical error surfaces while the token before it is still
    // current.
    void read(Token& t) {
        reader_.next(t);
        if (t.kind == TokenKind::Error) throw LexError{std::move(t)};
    }

    std::string describe(const Token& t) const {
        switch (t.kind) {
        case TokenKind::End: return "end of file";
        case TokenKind::Ident: return "'" + utf16ToUtf8(t.text) + "'";
        case TokenKind::Keyword: return std::string("keyword '") + kwText(t.kw) + "'";
        case TokenKind::Var: return "'$" + utf16ToUtf8(t.text) + "'";
        case TokenKind::Int: return "integer";
        case TokenKind::Float: return "float";
        case TokenKind::String: return "string";
        case TokenKind::Char: return "char literal";
        case TokenKind::Operator: return std::string("'") + opText(t.op) + "'";
        case TokenKind::LParen: return "'('";
        case TokenKind::RParen: return "')'";
        case TokenKind::LBracket: return "'['";
        case TokenKind::RBracket: return "']'";
        case TokenKind::LBrace: return "'{'";
        case TokenKind::RBrace: return "'}'";
        case TokenKind::Comma: return "','";
        case TokenKind::Dot: return "'.'";
        case TokenKind::Semicolon: return "';'";
        case TokenKind::ColonColon: return "'::'";
        case TokenKind::Error: break;
        }
        return "error";
    }

    // The position and the token named are those of the current token, so a check must fail before
    // advancing past the culprit.
    [[noreturn]] void fail(const char* msg) const {
        throw ParseError(std::string(msg) + " (at " + describe(cur()) + ")", cur().line, cur().column);
    }

    void expect(TokenKind k, const char* what) {
        if (!is(k)) fail(what);
        advance();
    }

    // The semicolon may be left out before a closing brace or at the end of the source. The brace
    // is not consumed, because parseBlock() needs it to end its loop.
    void endStatement() {
        if (is(TokenKind::Semicolon)) advance();
        else if (!is(TokenKind::End) && !is(TokenKind::RBrace)) fail("expected ';'");
    }

    // Appends a child and keeps the subtree height bounded.
    void adopt(Node& parent, NodePtr child) {
        // The height is read before the child is moved away.
        raise(parent, *child);
        parent.children.push_back(std::move(child));
    }
    // Nest alone does not bound the tree: chains such as a - b - c or f()()() grow in loops,
    // without recursion, yet each step adds a level. As nodes own their children, destroying a
    // very tall tree would recurse just as deep, so the height is limited here.
    void raise(Node& parent, const Node& child) const {
        if (child.height + 1 > parent.height) {
            if (child.height + 1 > kMaxNesting) fail("nesting too deep");
            parent.height = static_cast<std::uint16_t>(child.height + 1);
        }
    }

    // Takes the line of the current token, so it is called before advance() where the node should
    // carry its keyword's line.
    NodePtr make(N kind) const { return std::make_unique<Node>(kind, cur().line); }

    NodePtr parseStatement() {
        Nest nest(*this);
        // t refers to a slot, not to a fixed token. After one advance() that slot holds the new
        // lookahead, so t.kw has to be read before then.
        const Token& t = cur();
        if (t.kind == TokenKind::LBrace) return parseBlock();
        if (t.kind == TokenKind::Semicolon) {
            auto n = make(N::Empty);
            advance();
            return n;
        }
        if (t.kind == TokenKind::Keyword) {
            switch (t.kw) {
            case Kw::If: {
                auto n = make(N::If);
                advance();
                adopt(*n, parseParenExpr());
                adopt(*n, parseStatement());
                // An else goes to the nearest if, because the inner parseStatement() sees it
                // first. The third child exists only with an else.
                if (isKw(Kw::Else)) {
                    advance();
                    adopt(*n, parseStatement());
                }
                return n;
            }
            case Kw::While: return parseHeadAndBody(N::While);
            case Kw::With: return parseHeadAndBody(N::With);
            case Kw::Foreach: return parseHeadAndBody(N::Foreach);
            case Kw::ForeachReverse: return parseHeadAndBody(N::ForeachReverse);
            // Children are body, then condition: the reverse of While.
            case Kw::Do: {
                auto n = make(N::DoWhile);
                advance();
                adopt(*n, parseStatement());
                if (!isKw(Kw::While)) fail("expected 'while'");
                advance();
                adopt(*n, parseParenExpr());
                endStatement();
                return n;
            }
            case Kw::For: return parseFor();
            case Kw::Loop: {
                auto n = make(N::Loop);
                advance();
                adopt(*n, parseStatement());
                return n;
            }
            case Kw::Local:
            case Kw::Global: {
                auto n = make(t.kw == Kw::Local ? N::Local : N::Global);
                advance();
                // Commas are consumed here, so each declared item becomes its own child, with its
                // initialiser if it has one.
                adopt(*n, parseExpression(16));
                while (is(TokenKind::Comma)) {
                    advance();
                    adopt(*n, parseExpression(16));
                }
                endStatement();
                return n;
            }
            case Kw::WaitUntil:
            case Kw::WaitWhile: {
                auto n = make(t.kw == Kw::WaitUntil ? N::WaitUntil : N::WaitWhile);
                advance();
                adopt(*n, parseExpression(16));
                endStatement();
                return n;
            }
            case Kw::Return: return parseSimpleStatement(N::Return, true);
            case Kw::Wait: return parseSimpleStatement(N::Wait, true);
            case Kw::Echo: return parseSimpleStatement(N::Echo, true);
            case Kw::Assert: return parseSimpleStatement(N::Assert, true);
            case Kw::Delete: return parseSimpleStatement(N::Delete, true);
            case Kw::Export: return parseSimpleStatement(N::Export, true);
            case Kw::Pause: return parseSimpleStatement(N::Pause, true);
            case Kw::Resume: return parseSimpleStatement(N::Resume, true);
            case Kw::Break: return parseSimpleStatement(N::Break, false);
            case Kw::Continue: return parseSimpleStatement(N::Continue, false);
            case Kw::Exit: return parseSimpleStatement(N::Exit, false);
            case Kw::Function:
                // With a name after it this is a declaration. Otherwise the keyword starts an
                // anonymous function, which the expression path below handles.
                if (peek().kind == TokenKind::Ident) return parseFunctionDecl();
                break;
            case Kw::Event: return parseEventDecl();
            default: break;
            }
        }
        auto n = make(N::ExprStmt);
        adopt(*n, parseExpression(16));
        // An expression that ends with '}' (a function or thread body) needs no ';'.
        if (prevKind_ == TokenKind::RBrace) {
            if (is(TokenKind::Semicolon)) advance();
        } else {
            endStatement();
        }
        return n;
    }

    NodePtr parseBlock() {
        auto n = make(N::Block);
        expect(TokenKind::LBrace, "expected '{'");
        while (!is(TokenKind::RBrace)) {
            // Gives an unclosed block its own message; without this the statement parser would
            // report a missing expression.
            if (is(TokenKind::End)) fail("unterminated block");
            adopt(*n, parseStatement());
        }
        advance();
        return n;
    }

    // Parentheses leave no node behind: the inner expression is returned as it is.
    NodePtr parseParenExpr() {
        expect(TokenKind::LParen, "expected '('");
        auto e = parseExpression(16);
        expect(TokenKind::RParen, "expected ')'");
        return e;
    }

    // Entered with the keyword still current. The children are the head expression and then the
    // body.
    NodePtr parseHeadAndBody(N kind) {
        auto n = make(kind);
        advance();
        adopt(*n, parseParenExpr());
        adopt(*n, parseStatement());
        return n;
    }

    // The node has four children whatever is left out: start, condition, step, body. For for (;;)
    // they are Empty, True, Empty and the body, so readers of the tree can use fixed positions.
    NodePtr parseFor() {
        auto n = make(N::For);
        advance();
        expect(TokenKind::LParen, "expected '('");
        adopt(*n, is(TokenKind::Semicolon) ? make(N::Empty) : parseExpression(16));
        expect(TokenKind::Semicolon, "expected ';'");
        adopt(*n, is(TokenKind::Semicolon) ? make(N::True) : parseExpression(16));
        expect(TokenKind::Semicolon, "expected ';'");
        adopt(*n, is(TokenKind::RParen) ? make(N::Empty) : parseExpression(16));
        expect(TokenKind::RParen, "expected ')'");
        adopt(*n, parseStatement());
        return n;
    }

    // A missing value shows as a node without children: return; has none, return x; has one.
    NodePtr parseSimpleStatement(N kind, bool takesValue) {
        auto n = make(kind);
        advance();
        if (takesValue && !is(TokenKind::Semicolon) && !is(TokenKind::RBrace)) adopt(*n, parseExpression(16));
        endStatement();
        return n;
    }

    NodePtr parseFunctionDecl() {
        auto n = make(N::FunctionDecl);
        advance();
        // The name needs no check, as parseStatement() comes here only after seeing an identifier
        // in the lookahead slot.
        n->text = std::move(curToken().text);
        advance();
        parseParams(*n);
        adopt(*n, parseBlock());
        return n;
    }

    NodePtr parseEventDecl() {
        auto n = make(N::EventDecl);
        advance();
        // Parsing stops by itself at '::', which continues no postfix form, so targets such as a.b
        // work.
        adopt(*n, parsePostfix());
        expect(TokenKind::ColonColon, "expected '::'");
        // Parsed before the parameters but appended after the body. For x::[c]($p) s the children
        // are x, s, c, so a condition is recognised by a third child.
        NodePtr cond;
        if (is(TokenKind::LBracket)) {
            advance();
            cond = parseExpression(16);
            expect(TokenKind::RBracket, "expected ']'");
        }
        parseParams(*n);
        adopt(*n, parseStatement());
        if (cond) adopt(*n, std::move(cond));
        return n;
    }

    // Smaller precedence numbers bind tighter, and minPrec is the loosest operator this call may
    // take. A looser one ends the loop and is left to a caller further up.
    NodePtr parseExpression(int minPrec) {
        Nest nest(*this);
        NodePtr left = parseUnary();
        while (is(TokenKind::Operator)) {
            // Copied out because advance() overwrites the token slots.
            const Op op = cur().op;
            const OpInfo info = opInfo(op);
            // Operators that are purely prefix or postfix cannot join two operands, so they end
            // the expression.
            if (op == Op::PreInc || op == Op::PreDec || info.fixity == Fixity::Prefix ||
                info.fixity == Fixity::Postfix || info.prec > minPrec)
                break;
            advance();
            const bool right = info.fixity == Fixity::Right;
            auto n = std::make_unique<Node>(right ? N::Assign : N::Binary, left->line);
            n->op = op;
            // A left-associative operator lowers the limit by one, so the operand stops at an
            // equal operator and a - b - c groups as (a - b) - c. A right-associative one keeps
            // the limit, so a = b = c groups as a = (b = c).
            NodePtr rhs = parseExpression(right ? info.prec : info.prec - 1);
            adopt(*n, std::move(left));
            adopt(*n, std::move(rhs));
            left = std::move(n);
        }
        return left;
    }

    // Prefix operators nest through recursion and bind looser than postfix ones: -a.b negates the
    // member, and !-x is Not around Neg.
    NodePtr parseUnary() {
        Nest nest(*this);
        const Token& t = cur();
        N kind = N::Unary;
        Op op = Op::None;
        if (t.kind == TokenKind::Keyword) {
            if (t.kw == Kw::Keys) kind = N::Keys;
            else if (t.kw == Kw::Values) kind = N::Values;
            else if (t.kw == Kw::Defined) kind = N::Defined;
            else return parsePostfix();
        } else if (t.kind == TokenKind::Operator) {
            switch (t.op) {
            case Op::Not: case Op::BitNot: case Op::PreInc: case Op::PreDec: case Op::Ref:
            case Op::Hash: op = t.op; break;
            // The lexer yields the same token for both uses of + and -. In prefix position it
            // becomes Plus or Neg, which have their own rows in the operator table.
            case Op::Add: op = Op::Plus; break;
            case Op::Sub: op = Op::Neg; break;
            default: return parsePostfix();
            }
        } else {
            return parsePostfix();
        }
        auto n = make(kind);
        n->op = op;
        advance();
        adopt(*n, parseUnary());
        return n;
    }

    NodePtr parsePrimary() {
        const Token& t = cur();
        switch (t.kind) {
        case TokenKind::Ident:
        case TokenKind::Var:
        case TokenKind::Int:
        case TokenKind::Float:
        case TokenKind::String:
        case TokenKind::Char: {
            // Indexed by the numeric TokenKind, so the order of that enumeration matters. Entries
            // 0 and 2 only fill gaps; the case labels above do not lead to them.
            static constexpr N kinds[] = {N::Int, N::Ident, N::Int, N::Var, N::Int, N::Float, N::String, N::Char};
            auto n = make(kinds[static_cast<int>(t.kind)]);
            // A consumed token is never described again, so its text can move into the tree.
            n->text = std::move(curToken().text);
            // t is still the current token here; only its text has been moved out.
            n->intValue = t.intValue;
            n->floatValue = t.floatValue;
            advance();
            return n;
        }
        case TokenKind::LParen: {
            advance();
            auto e = parseExpression(16);
            expect(TokenKind::RParen, "expected ')'");
            return e;
        }
        case TokenKind::LBracket:
            advance();
            return parseList(N::ArrayLit);
        // A dot with no object in front of it. The name goes into the node's text.
        case TokenKind::Dot: {
            auto n = make(N::WithMember);
            advance();
            parseMemberName(*n);
            return n;
        }
        case TokenKind::Keyword: break;
        default: fail("expected expression");
        }
        switch (t.kw) {
        case Kw::True: return leafKeyword(N::True);
        case Kw::False: return leafKeyword(N::False);
        case Kw::Null: return leafKeyword(N::Null);
        case Kw::This: return leafKeyword(N::This);
        case Kw::Current: return leafKeyword(N::Current);
        case Kw::SkipFrame: return leafKeyword(N::SkipFrame);
        case Kw::Array: {
            // Without a bracket, array is an empty array literal by itself.
            if (peek().kind != TokenKind::LBracket) return leafKeyword(N::ArrayLit);
            // Saved before advancing, since parseList() would otherwise stamp the line of the
            // first token after the bracket.
            const std::int32_t line = t.line;
            advance();
            advance();
            auto n = parseList(N::ArrayLit);
            n->line = line;
            return n;
        }
        case Kw::Map: {
            const std::int32_t line = t.line;
            advance();
            if (!is(TokenKind::LBracket)) fail("expected '[' after map");
            advance();
            auto n = parseList(N::MapLit);
            n->line = line;
            return n;
        }
        case Kw::Function: {
            auto n = make(N::FunctionExpr);
            advance();
            // Parameters are stored apart from the children, so the block is the node's only
            // child.
            parseParams(*n);
            adopt(*n, parseBlock());
            return n;
        }
        case Kw::Load: {
            auto n = make(N::Load);
            advance();
            // For load a::b the children are b, then a, and for load a just a. The part written
            // before '::' is thus last in both cases.
            NodePtr a = parseExpression(15);
            if (is(TokenKind::ColonColon)) {
                advance();
                adopt(*n, parseExpression(15));
            }
            adopt(*n, std::move(a));
            return n;
        }
        case Kw::Macro: {
            auto n = make(N::Macro);
            advance();
            // Arguments wait here because the body comes first in the children: macro(x, y) :: e
            // gives e, x, y.
            std::vector<NodePtr> args;
            if (is(TokenKind::LParen)) {
                advance();
                if (is(TokenKind::RParen)) {
                    advance();
                } else {
                    for (;;) {
                        args.push_back(parseExpression(16));
                        if (!is(TokenKind::Comma)) break;
                        advance();
                    }
                    expect(TokenKind::RParen, "expected ')'");
                }
            }
            expect(TokenKind::ColonColon, "expected '::' after macro");
            adopt(*n, parseExpression(16));
            for (auto& a : args) adopt(*n, std::move(a));
            return n;
        }
        case Kw::Thread: {
            auto n = make(N::Thread);
            advance();
            // The optional group is appended after the body, so the body is child 0 with or
            // without it.
            NodePtr group;
            if (!is(TokenKind::ColonColon)) group = parseExpression(15);
            expect(TokenKind::ColonColon, "expected '::' after thread");
            adopt(*n, parseStatement());
            if (group) adopt(*n, std::move(group));
            return n;
        }
        default: fail("expected expression");
        }
    }

    NodePtr leafKeyword(N kind) {
        auto n = make(kind);
        advance();
        return n;
    }

    // Each round wraps what has been built so far, so a.b[0]() becomes a call of an index of a
    // member. The new node takes the line of the innermost expression.
    NodePtr parsePostfix() {
        NodePtr e = parsePrimary();
        for (;;) {
            NodePtr n;
            if (isOp(Op::PreInc) || isOp(Op::PreDec)) {
                n = std::make_unique<Node>(N::Postfix, e->line);
                // The lexer delivers the prefix code for both positions. Standing after an operand
                // it is rewritten to the postfix one, which the operator table looks up
                // differently.
                n->op = cur().op == Op::PreInc ? Op::PostInc : Op::PostDec;
                advance();
                adopt(*n, std::move(e));
            } else if (is(TokenKind::LParen)) {
                n = std::make_unique<Node>(N::Call, e->line);
                // The callee is child 0 and the arguments follow. No trailing comma is accepted,
                // unlike in parseList().
                adopt(*n, std::move(e));
                advance();
                if (!is(TokenKind::RParen)) {
                    adopt(*n, parseExpression(16));
                    while (is(TokenKind::Comma)) {
                        advance();
                        adopt(*n, parseExpression(16));
                    }
                }
                expect(TokenKind::RParen, "expected ')'");
            } else if (is(TokenKind::LBracket)) {
                n = std::make_unique<Node>(N::Index, e->line);
                adopt(*n, std::move(e));
                advance();
                // Empty brackets are allowed and leave an Index node with one child.
                if (!is(TokenKind::RBracket)) adopt(*n, parseExpression(16));
                expect(TokenKind::RBracket, "expected ']'");
            } else if (is(TokenKind::Dot)) {
                n = std::make_unique<Node>(N::Member, e->line);
                adopt(*n, std::move(e));
                advance();
                parseMemberName(*n);
            } else {
                return e;
            }
            e = std::move(n);
        }
    }

    // Expects the opening bracket to be consumed already.
    NodePtr parseList(N kind) {
        auto n = make(kind);
        if (!is(TokenKind::RBracket)) {
            adopt(*n, parseExpression(16));
            while (is(TokenKind::Comma)) {
                advance();
                // Allows one trailing comma: [1, 2,] has two elements, while [,] fails for want of
                // an expression.
                if (is(TokenKind::RBracket)) break;
                adopt(*n, parseExpression(16));
            }
        }
        expect(TokenKind::RBracket, "expected ']'");
        return n;
    }

    void parseMemberName(Node& n) {
        const Token& t = cur();
        // Keywords are ordinary names after a dot.
        if (t.kind == TokenKind::Ident || t.kind == TokenKind::Keyword) {
            n.text = std::move(curToken().text);
        } else if (t.kind == TokenKind::Var) {
            n.text = std::move(curToken().text);
            // Marks the $name form. The token's text has no dollar sign, so .x and .$x would
            // otherwise look the same.
            n.intValue = 1;
        } else {
            fail("expected member name");
        }
        advance();
    }

    // The list may be empty, but the parentheses are required. After a comma another parameter
    // must follow.
    void parseParams(Node& n) {
        expect(TokenKind::LParen, "expected '('");
        if (is(TokenKind::RParen)) {
            advance();
            return;
        }
        for (;;) {
            if (!is(TokenKind::Var)) fail("expected parameter");
            Param p;
            p.name = std::move(curToken().text);
            advance();
            if (isOp(Op::Assign)) {
                advance();
                p.defaultValue = parseExpression(15);
                // A default value is not a child, so adopt() does not see it; its height has to be
                // counted here or it would escape the limit.
                raise(n, *p.defaultValue);
            }
            n.params.push_back(std::move(p));
            if (!is(TokenKind::Comma)) break;
            advance();
        }
        expect(TokenKind::RParen, "expected ')'");
    }

    // Held by reference, so the reader must outlive the parser.
    TokenReader& reader_;
    Token tokens_[2];      // the current and the next token, at cur_ and cur_ ^ 1
    int cur_ = 0;
    TokenKind prevKind_ = TokenKind::End;  // of the token before the current one
    Node top_{N::Program, 0};
    int depth_ = 0;
};

struct StatementParser::State {
    explicit State(const std::u16string& source) : reader(source) {}
    // Declared before parser, so it is built first and destroyed last, as the parser refers to it.
    TokenReader reader;
    // Empty until the first next(), and still empty if lexing fails on the opening tokens.
    std::optional<Parser> parser;
};

StatementParser::StatementParser(const std::u16string& source) : state_(std::make_unique<State>(source)) {}

// Defined here because destroying the unique_ptr needs the complete State type.
StatementParser::~StatementParser() = default;

// Null means either the end or an error, and ok() tells them apart. After an error no further
// statements are delivered.
NodePtr StatementParser::next() {
    if (!ok()) return nullptr;
    try {
        if (!state_->parser) state_->parser.emplace(state_->reader);
        // The inner try lets a LexError thrown by lexRest() in the handler reach the outer catch,
        // which then replaces the syntax error already stored in error_.
        try {
            return state_->parser->nextStatement();
        } catch (const ParseError& e) {
            error_.line = e.line;
            error_.column = e.column;
            // Produces text such as 3:7: expected ')' (at ';').
            error_.error = std::to_string(e.line) + ":" + std::to_string(e.column) + ": " + e.what();
            state_->parser->lexRest();
        }
    } catch (const LexError& e) {
        const Token& t = e.token;
        error_.line = t.line;
        error_.column = t.column;
        error_.error = std::to_string(t.line) + ":" + std::to_string(t.column) + ": " + utf16ToUtf8(t.text);
    }
    return nullptr;
}

// Runs through the remaining source for its errors only; each statement is freed as soon as it is
// parsed.
void StatementParser::finish() {
    while (next()) {
    }
}

ParseResult parse(const std::u16string& source) {
    StatementParser statements(source);
    std::vector<NodePtr> children;
    while (NodePtr s = statements.next()) children.push_back(std::move(s));
    ParseResult r;
    // On an error the statements parsed so far are dropped and root stays null.
    if (!statements.ok()) {
        r.error = statements.error().error;
        r.line = statements.error().line;
        r.column = statements.error().column;
        return r;
    }
    const Node& top = statements.topNode();
    r.root = std::make_unique<Node>(N::Program, top.line);
    // Taken from the parser, which tracked it statement by statement, because the children are
    // attached here without adopt().
    r.root->height = top.height;
    r.root->children = std::move(children);
    return r;
}

const Node& StatementParser::topNode() const {
    // Stands in while no parser exists, so callers get a valid reference even before the first
    // next().
    static const Node empty(N::Program, 0);
    return state_->parser ? state_->parser->top() : empty;
}

} // namespace vesk::script
