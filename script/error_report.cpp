// How errors leave the VM: the error sink (or the log), and reports that name the file and line
// of every frame of the failing thread.
#include "script/vm.h"

#include "core/log.h"
#include "core/text.h"

namespace vesk::script {

namespace {

// "\"<file>\" at line <line>" of the instruction before the frame's pc: for the top frame the
// failing instruction, for a caller the call it is waiting in.
std::string frameLocation(const Frame& f) {
    std::uint32_t at = f.pc == 0 ? 0 : f.pc - 1;
    std::string s = "\"";
    s += utf16ToUtf8(f.code ? f.code->file : std::u16string());
    s += "\" at line ";
    s += std::to_string(f.code ? f.code->lineAt(at) : 0);
    return s;
}

} // namespace

void emitError(const std::function<void(const std::string&)>& sink, const std::string& text) {
    if (sink) {
        sink(text);
        return;
    }
    logWrite(LogLevel::Error, std::string(text.c_str()));  // the line ends at a NUL, as "%s" would
}

std::string VM::where() const {
    if (currentThread && !currentThread->frames.empty()) return frameLocation(currentThread->frames.back());
    return "<native>";
}

void VM::report(const std::string& message, ThreadObj* t) {
    // The engine's sink fires "onErrorMsg", whose handler may fail and report again from inside
    // this report; past kMaxReportDepth nested reports only the log hears, which ends the chain.
    struct Depth {
        int& d;
        ~Depth() { --d; }
    } depth{++reportDepth_};
    // A copy: the sink may replace errorSink while it runs.
    std::function<void(const std::string&)> sink;
    if (reportDepth_ <= kMaxReportDepth) sink = errorSink;
    if (!t || t->frames.empty()) {
        emitError(sink, message);
        return;
    }
    // Copy the locations first: a sink may run script that changes the thread.
    std::vector<std::string> lines;
    lines.push_back("Runtime error in " + frameLocation(t->frames.back()) + ": " + message);
    for (std::size_t i = t->frames.size() - 1; i-- > 0;)
        lines.push_back("Called from " + frameLocation(t->frames[i]));
    for (const std::string& l : lines) emitError(sink, l);
}

} // namespace vesk::script
