/*
 * Two constant tables pair short script sources with what compiling them must give: a byte
 * sequence and, where it can be shown, the echoed text, or else an error message. There is no
 * logic here. A test walks a table and takes the source from each row as a complete program of its
 * own, so string numbers, variables and line counts start afresh in every row and rows can be
 * added or reordered freely. The bytes pin the exact encoding, so a change in instruction layout,
 * operand width or the order in which strings are numbered needs the affected rows rewritten
 * together with the compiler.
 */
#pragma once
// Script programs with the exact bytecode they compile to, and broken programs with their
// compile error texts. Shared by the compiler's tests and the VM's (which run each good case
// and compare what it echoes).
//
// Bytecode is hex, two digits a byte; blanks (between instructions, for reading) are ignored.
// Operands are little-endian; jump offsets count from the end of their instruction.

namespace vesk::test {

// One program that must compile. The bytes and the echoes check different things: the bytes fix
// the encoding, while the echoes show that running it gives the intended result. A row with
// nullptr echoes is still a full bytecode case. An empty string is a real expectation of silence,
// so the two must not be swapped.
struct CompileCase {
    const char* name;
    const char16_t* source;
    // Jump operands are signed and must be recounted when an instruction inside the jumped range
    // changes size. In "While", 270C000000 skips 12 bytes: 6 for the increment, 1 for the 01 and 5
    // for the jump back. That jump holds E3FFFFFF, which is -29, the length from the start of the
    // condition to the end of the jump itself. Strings and names share one numbering by first use
    // in the emitted code, not in the source: in "CompoundVar" the value "a" is 0 and the variable
    // name "s" is 1, because the value is emitted before the assignment.
    const char* bytecode;
    // The lines the program echoes when it runs as a file's top level, joined by "\n" ("" when
    // it echoes nothing); nullptr when the outcome needs frames, events or threads to show.
    const char* echoes;
};

// Several rows are meant to be read as pairs. "BreakInsideWith" emits an extra 40 before its jump
// and then jumps over the block's own 40, whereas the break in "ForeachBreak" lands on the loop's
// closing 40, so in both the block is closed once. In "ForBreakContinue", continue jumps 28 bytes
// to the increment and break jumps 18 bytes past the loop. "FunctionLocalBeforeVariable" and
// "FunctionAfterVariable" show that assigning $x inside a function makes a local slot unless the
// top level has already used $x. "FunctionAndNoShortCircuit" has no jump between its operands, so
// the call on the right runs whatever the left one gives.
inline constexpr CompileCase kCompileCases[] = {
    {"Empty", u"", "46", ""},
    {"ThreadInGroup", u"thread \"g\" :: wait 1;", "0A00000000 3305000000 2607000000 0801000000 30 46 01 46", nullptr},
    {"ThreadNoGroup", u"thread :: { echo 1; }", "3205000000 2607000000 0801000000 36 46 01 46", nullptr},
    {"ThreadInFunctionBareReturn", u"function f() { thread :: return; }",
     "260F000000 3205000000 2602000000 46 46 01 04 25 46", ""},
    {"IfElse", u"if (1 < 2) echo 1; else echo 2;",
     "0801000000 0802000000 2308 270B000000 0801000000 36 2606000000 0802000000 36 46", "1"},
    {"IfFalse", u"if (0) echo 1;", "0800000000 2706000000 0801000000 36 46", ""},
    {"While", u"$i = 0; while ($i < 3) { $i++; } echo $i;",
     "0800000000 1200000000 01 1100000000 0803000000 2308 270C000000 1900000000F2 01 26E3FFFFFF "
     "1100000000 36 46",
     "3"},
    {"DoWhile", u"$i = 0; do { $i += 2; } while ($i < 5); echo $i;",
     "0800000000 1200000000 01 0802000000 190000000001 01 1100000000 0805000000 2308 28E3FFFFFF "
     "1100000000 36 46",
     "6"},
    {"ForBreakContinue",
     u"for ($i = 0; $i < 10; $i++) { if ($i == 2) continue; if ($i == 4) break; echo $i; }",
     "0800000000 1200000000 01 1100000000 080A000000 2308 273E000000 "
     "1100000000 0802000000 2306 2705000000 261C000000 "
     "1100000000 0804000000 2306 2705000000 2612000000 "
     "1100000000 36 1900000000F2 01 26B1FFFFFF 46",
     "0\n1\n3"},
    {"ForEmptyParts", u"for (;;) break;", "06 270A000000 2605000000 26F0FFFFFF 46", ""},
    {"LoopBreak", u"$n = 0; loop { $n++; if ($n > 2) break; } echo $n;",
     "0800000000 1200000000 01 1900000000F2 01 1100000000 0802000000 230A 2705000000 2605000000 "
     "26DEFFFFFF 1100000000 36 46",
     "3"},
    {"Foreach", u"foreach ([1, 2]) { echo current; }",
     "0801000000 0802000000 2902000000 4107000000 0D 36 42F9FFFFFF 40 46", "1\n2"},
    {"ForeachBreak", u"foreach ([1, 2, 3]) { if (current == 2) break; echo current; }",
     "0801000000 0802000000 0803000000 2903000000 4119000000 0D 0802000000 2306 2705000000 "
     "2607000000 0D 36 42E7FFFFFF 40 46",
     "1"},
    {"ForeachReverse", u"foreach_reverse ([1, 2]) echo current;",
     "0801000000 0802000000 2902000000 4307000000 0D 36 44F9FFFFFF 40 46", "2\n1"},
    {"With", u"with (\"s\") echo current;", "0A00000000 3F 0D 36 40 46", "s"},
    {"BreakInsideWith", u"while (1) { with (\"s\") { break; } }",
     "0801000000 2712000000 0A00000000 3F 40 2606000000 40 26E4FFFFFF 46", ""},
    {"AssignCurrent", u"with (\"s\") { current = 1; current += 2; }",
     "0A00000000 3F 0801000000 1C 01 0802000000 1D01 01 40 46", nullptr},
    {"Waits", u"wait; wait 0.5;", "0800000000 30 090000003F 30 46", nullptr},
    {"WaitUntil", u"wait_until $d;", "1100000000 2806000000 31 26F0FFFFFF 46", nullptr},
    {"WaitWhile", u"wait_while $d;", "1100000000 2706000000 31 26F0FFFFFF 46", nullptr},
    {"SkipFrame", u"skip_frame;", "31 0E 01 46", nullptr},
    {"EventHandler", u"event .onTick :: ($a) { echo $a; }",
     "0D 0A00000000 3D00000000 2605000000 0F0000 36 46 46", nullptr},
    {"EventIfDollarMember", u"event $o.$key :: [\"Esc\"] () echo 1;",
     "1100000000 0A01000000 0A02000000 3E00000000 2607000000 0801000000 36 46 46", nullptr},
    {"EventBareReturn", u"event .e :: () { return; }", "0D 0A00000000 3D00000000 2602000000 46 46 46", nullptr},
    {"Macro", u"$m = macro ($p) :: $0 + $1;",
     "1100000000 3B01020005000000 2609000000 0F0000 0F0100 2301 3C 1201000000 01 46", nullptr},
    {"MacroNoArgs", u"echo macro :: 1 + 2;", "3B00000005000000 260D000000 0801000000 0802000000 2301 3C 36 46",
     nullptr},
    {"FunctionDefaultAndCall", u"function f($a, $b = 2) { return $a + $b; } echo f(1);",
     "261B000000 45010009000000 0802000000 100100 01 0F0000 0F0100 2301 25 04 25 "
     "0B00000000 0801000000 2401 36 46",
     "3"},
    {"FunctionAndNoShortCircuit", u"function f($a) { return $a && g(); }",
     "260F000000 0F0000 0B00000000 2400 230F 25 04 25 46", ""},
    {"FunctionLocalBeforeVariable", u"function f() { $x = 1; }", "260B000000 0801000000 100000 01 04 25 46", ""},
    {"FunctionAfterVariable", u"$x = 0; function f() { $x = 1; }",
     "0800000000 1200000000 01 260D000000 0801000000 1200000000 01 04 25 46", ""},
    {"FunctionPositional", u"function f($a) { return $3; }", "2606000000 0F0300 25 04 25 46", ""},
    {"GlobalInFunction", u"function f() { global $x = 1; }", "260D000000 0801000000 1200000000 01 04 25 46", ""},
    {"LocalAtTopLevel", u"local $t = 1; echo $t;", "0801000000 100000 01 0F0000 36 46", "1"},
    {"Increments", u"function f($i) { $i++; --$i; }", "260C000000 180000F2 01 180000F1 01 04 25 46", ""},
    {"CompoundVar", u"$s = \"a\"; $s += \"x\"; echo $s;",
     "0A00000000 1201000000 01 0A02000000 190100000001 01 1101000000 36 46", "ax"},
    {"Append", u"$a = []; $a[] = 5; echo $a[0];",
     "2900000000 1200000000 01 1100000000 0805000000 17 01 1100000000 0800000000 15 36 46", "5"},
    {"IndexCompound", u"$a = [1]; $a[0] += 2; echo $a[0];",
     "0801000000 2901000000 1200000000 01 1100000000 0800000000 0802000000 1B01 01 "
     "1100000000 0800000000 15 36 46",
     "3"},
    {"WithMemberCompound", u".x *= 2;", "0D 0802000000 1A0000000003 01 46", nullptr},
    {"Members", u"x.$y = 3; x.y;", "0B00000000 0803000000 1400000000 01 0B00000000 1301000000 01 46", nullptr},
    {"References", u"@$v; @.m; @a.b; @a[1];",
     "1F00000000 01 0D 2001000000 01 0B00000000 2002000000 01 0B00000000 0801000000 21 01 46", nullptr},
    {"Conditional", u"echo 1 ? 2 : 3;", "0801000000 0802000000 2328 0803000000 2329 36 46", "2"},
    {"Unary", u"echo -1; echo !0; echo ~0;", "0801000000 221B 36 0800000000 2211 36 0800000000 2215 36 46",
     "-1\ntrue\n-1"},
    {"IntWrapsToLow32Bits", u"echo 4294967297;", "0801000000 36 46", "1"},
    {"LongHexWraps", u"echo 0x1FFFFFFFF;", "08FFFFFFFF 36 46", "-1"},
    {"DecimalSaturatesThenWraps", u"echo 99999999999999999999;", "08FFFFFFFF 36 46", "-1"},
    {"CharLiteral", u"echo '\u00e9';", "08E9000000 36 46", "233"},
    {"Floats", u"1.5; 1e39; -1e39; 3.4028235e38; 3.4028235677973366e38;",
     "090000C03F 01 090000807F 01 090000807F 221B 01 09FFFF7F7F 01 090000807F 01 46", ""},
    {"Strings", u"echo \"a\"; echo \"a\"; echo \"\";", "0A00000000 36 0A00000000 36 0A01000000 36 46", "a\na\n"},
    {"CallUndeclared", u"f(1, 2);", "0B00000000 0801000000 0802000000 2402 01 46", nullptr},
    {"MapKeys", u"$k = keys map[\"a\", 1]; echo $k[0];",
     "0A00000000 0801000000 2A02000000 2B 1201000000 01 1101000000 0800000000 15 36 46", "a"},
    {"Defined", u"defined $x[1]; defined $y;", "1100000000 0801000000 2F 01 1101000000 2D 01 46", nullptr},
    {"Load", u"load \"f\"; load \"g\" :: \"f\";", "0A00000000 39 01 0A01000000 0A00000000 3A 01 46", nullptr},
    {"SimpleStatements", u"echo; pause \"g\"; resume \"g\"; assert 1; export 1; exit;",
     "04 36 0A00000000 34 0A00000000 35 0801000000 37 0801000000 2E 01 47 46", nullptr},
};

// One program that must be refused. It has no bytecode field because the message is the whole
// expected outcome, so a source should contain a single mistake; with two, the row would also
// depend on which one the compiler meets first.
struct CompileErrorCase {
    const char* name;
    const char16_t* source;
    const char* error;  // the whole error text of the compile result: "<line>: <message>"
};

// The rows mark the edges of what the good cases allow. A thread or function body starts outside
// any loop, so break and continue cannot reach a loop around it. A bare return is accepted in a
// thread inside a function, but a return with a value is refused there, and inside a macro even
// the bare one is. Slot numbers take 16 bits: $65535 is refused as out of range, while $65534 is
// accepted and uses up the slots, so the $a after it in "TooManyLocals" has none left. An empty
// '[]' works only as the target of a plain assignment.
inline constexpr CompileErrorCase kCompileErrorCases[] = {
    {"BreakOutsideLoop", u"$a = 1;\nbreak;", "2: 'break' outside a loop"},
    {"ContinueInThreadBody", u"while (1) {\n  thread :: continue;\n}", "2: 'continue' outside a loop"},
    {"BreakInFunctionInLoop", u"while (1) { function f() { break; } }", "1: 'break' outside a loop"},
    {"ReturnAtTopLevel", u"\nreturn;", "2: Reserved word \"return\" not allowed here!"},
    {"ReturnValueInEvent", u"event .e :: () {\n  return 5;\n}", "2: Reserved word \"return\" not allowed here!"},
    {"ReturnValueInThreadInFunction", u"function f() { thread :: return 1; }",
     "1: Reserved word \"return\" not allowed here!"},
    {"ReturnInMacro", u"macro :: thread :: return;", "1: Reserved word \"return\" not allowed here!"},
    {"FunctionInFunction", u"function f() {\n  function g() { }\n}", "2: Reserved word \"function\" not allowed here!"},
    {"FunctionInThread", u"thread :: { function g() { } }", "1: Reserved word \"function\" not allowed here!"},
    {"FunctionInEvent", u"event .e :: () { function g() { } }", "1: Reserved word \"function\" not allowed here!"},
    {"DuplicateFunction", u"function f() { }\nfunction f() { }", "2: Dublicate function definition \"f\"!"},
    {"DuplicateParameter", u"function f($a,\n $a) { }", "1: Dublicate variable definition \"a\"!"},
    {"LocalOfMember", u"local $a,\n $b.c;", "2: 'local' needs a variable"},
    {"LocalOfNumber", u"local 1;", "1: 'local' needs a variable"},
    {"EventTargetNotMember", u"\n\nevent f :: () { }", "3: event target must be a member"},
    {"EventDefault", u"event .e :: ($a = 1) { }", "1: event parameters cannot have default values"},
    {"PositionalAtTopLevel", u"$0 = 1;", "1: Parameter \"$0\" not allowed here!"},
    {"PositionalInTopLevelThread", u"thread :: echo $12;", "1: Parameter \"$12\" not allowed here!"},
    {"PositionalOutOfRange", u"function f() { return $65535; }", "1: Parameter \"$65535\" is out of range"},
    {"PositionalHuge", u"function f() { return $99999999999999999999999; }",
     "1: Parameter \"$99999999999999999999999\" is out of range"},
    {"TooManyLocals", u"function f() { $65534; $a; }", "1: too many local variables"},
    {"AnonymousFunction", u"$f = function() { };", "1: anonymous functions are not supported"},
    {"OddMapLiteral", u"map [1, 2, 3];", "1: map literal needs key/value pairs"},
    {"ReadEmptyIndex", u"echo $a[];", "1: '[]' can only be assigned to"},
    {"DefinedEmptyIndex", u"defined $a[];", "1: '[]' can only be assigned to"},
    {"AppendCompound", u"$a[] += 5;", "1: '[]' only supports plain assignment"},
    {"AppendIncrement", u"$a[]++;", "1: '[]' only supports plain assignment"},
    {"AssignToCall", u"f() = 1;", "1: cannot assign to Call"},
    {"AssignToBareName", u"f = 1;", "1: cannot assign to Ident"},
    {"IncrementLiteral", u"++1;", "1: cannot assign to Int"},
    {"ReferenceEmptyIndex", u"@$a[];", "1: '@' needs an index inside '[]'"},
    {"BarePause", u"pause;", "1: 'pause' needs a value"},
    {"BareResume", u"resume;", "1: 'resume' needs a value"},
    {"BareAssert", u"assert;", "1: 'assert' needs a value"},
    {"BareDelete", u"delete;", "1: 'delete' needs a value"},
    {"BareExport", u"export;", "1: 'export' needs a value"},
};

} // namespace vesk::test
