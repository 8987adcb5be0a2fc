#pragma once
// The variable export file of "exportVariables" / "exportVariablesTo": a script file whose lines
// "$name = <source>;" are replaced or appended for the chosen variables of an object, the other
// lines kept as they were. Loading the file as a script assigns the exported values again.
//
// Encoding: lines end with CR LF. A file whose characters are all at most U+00FF is written one
// byte per character (Latin-1, no byte-order mark), as the game writes it; a file holding a
// character above U+00FF is written as UTF-8 behind the byte-order mark EF BB BF (what the script
// loader decodes), so no character of a kept line or a name is lost.
#include "core/bytes.h"
#include "script/value.h"

#include <string>
#include <string_view>
#include <vector>

namespace vesk::script {
class Object;
}

namespace vesk::engine {

// Script source of a value: numbers, strings (escaped, code units from 0x80 as \uXXXX), arrays,
// "map [...]", vector(...) and quat(...); kinds without a source form get 0 or null with a
// comment. Floats are written "%#.3f" when that reads back as the same float, else with as many
// digits as that needs (fixed, then scientific), so every finite float round-trips.
std::u16string exportValueSource(const script::Value& v);
std::u16string exportFloatText(float f);

// The lines of a base text: LF and NUL end a line, one CR before the end is dropped, and a
// last empty line is not kept.
std::vector<std::u16string> splitExportLines(std::u16string_view text);

// The names asked for by the name arguments: an array gives one name per element, any other
// value one name (each read through a reference, as display text).
std::vector<std::u16string> exportNames(int count, const script::Value* args);

// For each name with a variable in `object`: the first of the original lines that begins
// "$name " is replaced by "$name = <source>;", else that line is appended. Appended lines are
// never searched; names without a variable are skipped, and so are names holding a line break
// (LF, CR or NUL would split the line), with a warning.
void mergeExportLines(std::vector<std::u16string>& lines, script::Object& object,
                      const std::vector<std::u16string>& names);

// The file's bytes for `lines` (see the encoding above).
std::string encodeExportFile(const std::vector<std::u16string>& lines);

// The whole writer: the base file's bytes (empty when missing or unreadable) decoded by their
// byte-order mark, merged with the named variables of `object`, encoded.
std::string variableExportBytes(ByteView base, script::Object& object, int nameCount,
                                const script::Value* names);

// An assignment read back from an export file.
struct ExportedVariable {
    std::u16string name;
    script::Value value;
};

// Reads the "$name = <source>;" lines of an export file (other lines are skipped) into the
// values that loading the file would assign: 0 for "0 /* ... */", null for "null /* ... */".
// False with "line N: <reason>" when such a line's value is not an export form.
bool readVariableExport(ByteView bytes, std::vector<ExportedVariable>& out, std::string* error = nullptr);

} // namespace vesk::engine
