#!/usr/bin/env python3
"""Turns the script API declaration list (declarations.txt) into C++ constant tables.

Usage: gen_api_tables.py <declarations.txt> <output.inc>

The output is included by script/api_tables.cpp inside namespace vesk::script. On any malformed
line the generator prints "<file>:<line>: <reason>" to stderr, writes nothing and exits with 1,
which fails the build.
"""
import os
import re
import struct
import sys

NAME = re.compile(r"[A-Za-z_][A-Za-z0-9_]*\Z")
ARGS = re.compile(r"(\d+)(?:-(\d+))?\Z")
FIELD_TYPE = re.compile(r"([2-9])(r?)\Z")
EVENT_NUMBER = re.compile(r"(\d+)(c?)\Z")
DECIMAL_INT = re.compile(r"\d+\Z")
HEX_INT = re.compile(r"0x[0-9A-F]+\Z")
NUMBER = re.compile(r"-?\d+(?:\.\d+)?\Z")
MAX_ARGS = 255


class Malformed(Exception):
    pass


def check_name(text, what):
    if not NAME.match(text):
        raise Malformed(f"bad {what} name '{text}'")
    return text


def parse_args(text):
    m = ARGS.match(text)
    if not m:
        raise Malformed(f"bad argument count '{text}' (want n or m-n)")
    lo = int(m.group(1))
    hi = int(m.group(2)) if m.group(2) is not None else lo
    if hi > MAX_ARGS or lo > hi:
        raise Malformed(f"bad argument count '{text}' (0 <= m <= n <= {MAX_ARGS})")
    return lo, hi


def parse_int_constant(text):
    # Values below 256 are written in decimal, everything else as a hexadecimal 32-bit pattern;
    # holding to that catches a digit lost in transcription.
    if DECIMAL_INT.match(text):
        value = int(text)
        if value >= 256:
            raise Malformed(f"int constant {text} must be written in hexadecimal")
        return value
    if HEX_INT.match(text):
        value = int(text, 16)
        if value < 256 or value > 0xFFFFFFFF:
            raise Malformed(f"hexadecimal constant {text} out of range 0x100..0xFFFFFFFF")
        return value - (1 << 32) if value >= (1 << 31) else value
    raise Malformed(f"bad int constant '{text}'")


def parse_floats(words, count, what):
    if len(words) != count or not all(NUMBER.match(w) for w in words):
        raise Malformed(f"{what} needs {count} numbers")
    return [float(w) for w in words]


def parse_constant(rest):
    words = rest.split()
    if len(words) == 1:
        return ("Int", parse_int_constant(words[0]), [], "")
    kind = words[0]
    if kind == "string":
        m = re.match(r'string "([ -!#-\[\]-~]*)"\Z', rest)
        if not m:
            raise Malformed("bad string constant (want string \"text\", printable ASCII)")
        return ("String", 0, [], m.group(1))
    if kind == "float":
        return ("Float", 0, parse_floats(words[1:], 1, "float"), "")
    if kind == "vector":
        return ("Vector", 0, parse_floats(words[1:], 3, "vector"), "")
    if kind == "quat":
        return ("Quat", 0, parse_floats(words[1:], 4, "quat"), "")
    raise Malformed(f"bad constant value '{rest}'")


def parse(lines):
    classes = []  # dicts: name, parent, fields, methods, events, methods_after_events
    by_name = {}
    functions, ctors, consts = [], [], []
    global_lines = {}  # name -> line, one namespace for functions, ctors and constants
    current = None
    for number, raw in enumerate(lines, 1):
        line = raw.rstrip("\n")
        try:
            if not line.strip() or line.lstrip().startswith("#"):
                continue
            if line != line.rstrip() or "\t" in line:
                raise Malformed("trailing white space or tab")
            indented = line.startswith("  ")
            words = line.split()
            key = words[0]
            if key in ("field", "method", "event"):
                if not indented or line.startswith("   "):
                    raise Malformed(f"{key} line must be indented by two spaces")
                if current is None:
                    raise Malformed(f"{key} outside a class")
                if len(words) != 3:
                    raise Malformed(f"{key} needs a name and one value")
                name = check_name(words[1], key)
                # Each kind forms one block; fields come first.
                order = current["order"]
                if order and order[-1] != key and key in order:
                    raise Malformed(f"{key} lines of class {current['name']} are not in one block")
                if key == "field" and order and order[-1] != "field":
                    raise Malformed("fields must come before methods and events")
                if not order or order[-1] != key:
                    order.append(key)
                table = current[key + "s"]
                if any(entry[0] == name for entry in table):
                    raise Malformed(f"{key} {name} declared twice in class {current['name']}")
                if key == "field":
                    m = FIELD_TYPE.match(words[2])
                    if not m:
                        raise Malformed(f"bad field type '{words[2]}' (want 2..9, optionally r)")
                    table.append((name, int(m.group(1)), m.group(2) == "r"))
                elif key == "method":
                    table.append((name,) + parse_args(words[2]))
                else:
                    m = EVENT_NUMBER.match(words[2])
                    if not m:
                        raise Malformed(f"bad event number '{words[2]}' (want a number, optionally c)")
                    table.append((name, int(m.group(1)), m.group(2) == "c"))
                continue
            if indented:
                raise Malformed("unexpected indented line")
            current = None
            if key in ("function", "ctor", "const") and len(words) >= 2:
                if words[1] in global_lines:
                    raise Malformed(f"global {words[1]} already declared on line {global_lines[words[1]]}")
                global_lines[words[1]] = number
            if key == "class":
                if len(words) not in (2, 3):
                    raise Malformed("class needs a name and at most one parent")
                name = check_name(words[1], "class")
                parent = check_name(words[2], "class") if len(words) == 3 else ""
                if name in by_name:
                    raise Malformed(f"class {name} declared twice")
                if parent and parent not in by_name:
                    raise Malformed(f"parent {parent} of class {name} is not declared before it")
                if not parent and classes:
                    raise Malformed(f"class {name} has no parent; only the first class is the root")
                current = {"name": name, "parent": parent, "fields": [], "methods": [],
                           "events": [], "order": []}
                classes.append(current)
                by_name[name] = current
            elif key == "function":
                if len(words) != 3:
                    raise Malformed("function needs a name and an argument count")
                functions.append((check_name(words[1], "function"),) + parse_args(words[2]))
            elif key == "ctor":
                if len(words) != 4:
                    raise Malformed("ctor needs a name, a class and an argument count")
                class_name = check_name(words[2], "class")
                if class_name not in by_name:
                    raise Malformed(f"ctor {words[1]} names undeclared class {class_name}")
                ctors.append((check_name(words[1], "ctor"), class_name) + parse_args(words[3]))
            elif key == "const":
                if len(words) < 3:
                    raise Malformed("const needs a name and a value")
                name = check_name(words[1], "const")
                rest = line.split(None, 2)[2]
                consts.append((name,) + parse_constant(rest))
            else:
                raise Malformed(f"unknown declaration '{key}'")
        except Malformed as e:
            raise Malformed(f"{number}: {e}") from None
    if not classes:
        raise Malformed("0: no classes declared")
    for name, number in global_lines.items():
        if name in by_name:
            raise Malformed(f"{number}: global {name} has the name of a class")
    return classes, functions, ctors, consts


def cxx_float(value):
    # Round to single precision first so the literal is exactly the float it stands for.
    single = struct.unpack("<f", struct.pack("<f", value))[0]
    return f"{single!r}f"


def q(name):
    return f'"{name}", u"{name}"'


def emit(classes, functions, ctors, consts):
    out = ["// Generated by script/api/gen_api_tables.py from script/api/declarations.txt. Do not edit.",
           ""]
    fields = [f for c in classes for f in c["fields"]]
    methods = [m for c in classes for m in c["methods"]]
    events = [e for c in classes for e in c["events"]]
    out.append("constexpr ApiFieldDecl kFields[] = {")
    out += [f"    {{{q(n)}, {t}, {'true' if r else 'false'}}}," for n, t, r in fields]
    out += ["};", "", "constexpr ApiMethodDecl kMethods[] = {"]
    out += [f"    {{{q(n)}, {lo}, {hi}}}," for n, lo, hi in methods]
    out += ["};", "", "constexpr ApiEventDecl kEvents[] = {"]
    out += [f"    {{{q(n)}, {num}, {'true' if c else 'false'}}}," for n, num, c in events]
    out += ["};", "", "constexpr ApiClassDecl kClasses[] = {"]
    fi = mi = ei = 0
    for c in classes:
        nf, nm, ne = len(c["fields"]), len(c["methods"]), len(c["events"])
        order = c["order"]
        after = "method" in order and "event" in order and order.index("event") < order.index("method")
        out.append(f'    {{"{c["name"]}", "{c["parent"]}", {{kFields + {fi}, {nf}}}, '
                   f'{{kMethods + {mi}, {nm}}}, {{kEvents + {ei}, {ne}}}, '
                   f'{"true" if after else "false"}}},')
        fi, mi, ei = fi + nf, mi + nm, ei + ne
    out += ["};", "", "constexpr ApiFunctionDecl kFunctions[] = {"]
    out += [f"    {{{q(n)}, {lo}, {hi}}}," for n, lo, hi in functions]
    out += ["};", "", "constexpr ApiCtorDecl kCtors[] = {"]
    out += [f'    {{{q(n)}, "{cls}", {lo}, {hi}}},' for n, cls, lo, hi in ctors]
    out += ["};", "", "constexpr ApiConstDecl kConsts[] = {"]
    for name, kind, ival, floats, text in consts:
        vals = ", ".join(cxx_float(v) for v in floats + [0.0] * (4 - len(floats)))
        ival_text = "-2147483647 - 1" if ival == -(1 << 31) else str(ival)
        out.append(f'    {{{q(name)}, ApiConstKind::{kind}, {ival_text}, {{{vals}}}, u"{text}"}},')
    out += ["};", ""]
    # One global sequence, sorted by name with letters compared in lower case.
    seq = [(n[0], "Function", i) for i, n in enumerate(functions)]
    seq += [(n[0], "Constructor", i) for i, n in enumerate(ctors)]
    seq += [(n[0], "Constant", i) for i, n in enumerate(consts)]
    seq.sort(key=lambda s: (s[0].lower(), s[0]))
    out.append("constexpr ApiGlobalDecl kGlobals[] = {")
    out += [f"    {{ApiGlobalKind::{kind}, {i}}},  // {name}" for name, kind, i in seq]
    out += ["};", ""]
    return "\n".join(out)


def main(argv):
    if len(argv) != 3:
        print("usage: gen_api_tables.py <declarations.txt> <output.inc>", file=sys.stderr)
        return 2
    src, dst = argv[1], argv[2]
    try:
        with open(src, encoding="ascii") as f:
            lines = f.readlines()
    except (OSError, UnicodeDecodeError) as e:
        print(f"{src}: cannot read: {e}", file=sys.stderr)
        return 1
    try:
        text = emit(*parse(lines))
    except Malformed as e:
        print(f"{src}:{e}", file=sys.stderr)
        return 1
    tmp = dst + ".tmp"
    with open(tmp, "w", encoding="ascii") as f:
        f.write(text)
    os.replace(tmp, dst)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
