// The script file API: the user-data folder, the file index, file tests, copies, removals, text
// appends, folder and file listings, path-name helpers and packages. Every path is a virtual path
// of the VM's file system; every change on disk goes through the file system's one path check
// (Vfs::write / writePackage / writableDiskPath), which refuses anything outside "userdata/" and
// logs the refusal.
#include "engine/stdlib/script_library.h"

#include "core/archive.h"
#include "core/folder_below.h"
#include "core/format.h"
#include "core/log.h"
#include "core/text.h"
#include "core/vfs.h"
#include "engine/stdlib/native_services.h"
#include "script/binding.h"
#include "script/vm.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vesk::engine {

using script::Object;
using script::ScriptError;
using script::Tag;
using script::Value;
namespace fs = std::filesystem;

namespace {

std::u16string argText(const Value* argv, int argc, int i) {
    if (i >= argc) return {};
    return readArg(argv[i]).toString();
}

std::string argUtf8(const Value* argv, int argc, int i) { return utf16ToUtf8(argText(argv, argc, i)); }

[[noreturn]] void fileNotFound(const std::string& path) {
    throw ScriptError::general("File \"" + path + "\" not found!");
}

Value stringArray(const std::vector<std::string>& names) {
    Value out = Value::newArray();
    out.arrayObj()->elements.reserve(names.size());
    for (const std::string& n : names) out.arrayObj()->elements.push_back(Value::string(utf8ToUtf16(n)));
    return out;
}

// The folder of the last segment of `path`, walked from the user folder without following links,
// when the file system allows changes there (it logs a refusal). The change then goes through the
// folder's descriptor, so that no link planted on the way or at the name can lead it elsewhere.
bool folderForChange(script::VM& vm, const std::string& path, FolderBelow& dir) {
    fs::path disk;
    if (!vm.vfs.writableDiskPath(path, disk)) return false;
    const std::optional<Vfs::DiskTarget> target = vm.vfs.diskTargetFor(path);
    return target && dir.open(target->root, target->rel);
}

// Runs `change` on the folder of the first argument's path when changes are allowed there; the
// result is undefined either way.
template <class Change>
Value changeOnDisk(script::VM& vm, int argc, const Value* argv, Change change) {
    FolderBelow dir;
    const std::string path = argUtf8(argv, argc, 0);
    if (folderForChange(vm, path, dir)) change(path, dir);
    return Value();
}

// A file refused for an in-place change (a link, a file with another name elsewhere) is logged.
int openForChange(const char* native, const std::string& path, const FolderBelow& dir, int flags) {
    std::string why;
    const int fd = openForChangeIn(dir, flags, &why);
    if (fd < 0 && why != "cannot open")
        logWrite(LogLevel::Warn, formatString("%s: refused %s (%s)", native, path.c_str(), why.c_str()));
    return fd;
}

} // namespace

void registerFileNatives(script::VM& vm) {
    using script::VM;

    implementGlobal(vm, u"updateFileSystem", [](VM& vm, Object*, int, const Value*) {
        vm.vfs.rescan();
        return Value();
    });

    implementGlobal(vm, u"file_exists", [](VM& vm, Object*, int argc, const Value* argv) {
        const std::u16string s = argText(argv, argc, 0);
        if (pathIsAbsolute(s)) {
            std::error_code ec;
            const fs::file_status st = fs::symlink_status(pathFromUtf16(s), ec);
            return Value::boolean(!ec && st.type() != fs::file_type::not_found &&
                                  st.type() != fs::file_type::none);
        }
        return Value::boolean(vm.vfs.find(utf16ToUtf8(s)) != nullptr);
    });

    implementGlobal(vm, u"copy_file", [](VM& vm, Object*, int argc, const Value* argv) {
        const std::string source = argUtf8(argv, argc, 0);
        Bytes bytes;
        if (!vm.vfs.read(source, bytes)) fileNotFound(source);
        const std::string dest = argUtf8(argv, argc, 1);
        // The file system logs its refusal; say also that the copy did not happen.
        if (!vm.vfs.write(dest, bytes))
            logWrite(LogLevel::Warn, formatString("copy_file: cannot write %s", dest.c_str()));
        return Value();
    });

    // Errors of the change itself are ignored, as the callers expect.
    implementGlobal(vm, u"delete_file", [](VM& vm, Object*, int argc, const Value* argv) {
        return changeOnDisk(vm, argc, argv, [](const std::string&, const FolderBelow& dir) {
            // A link is removed itself, never what it points to.
            ::unlinkat(dir.fd(), dir.leaf().c_str(), dir.leafKind() == 'd' ? AT_REMOVEDIR : 0);
        });
    });

    implementGlobal(vm, u"mkdir", [](VM& vm, Object*, int argc, const Value* argv) {
        return changeOnDisk(vm, argc, argv, [](const std::string&, const FolderBelow& dir) {
            ::mkdirat(dir.fd(), dir.leaf().c_str(), 0777);
        });
    });

    implementGlobal(vm, u"freset", [](VM& vm, Object*, int argc, const Value* argv) {
        return changeOnDisk(vm, argc, argv, [](const std::string& path, const FolderBelow& dir) {
            const int fd = openForChange("freset", path, dir, O_WRONLY | O_CREAT | O_TRUNC);
            if (fd >= 0) ::close(fd);
        });
    });

    implementGlobal(vm, u"fappend", [](VM& vm, Object*, int argc, const Value* argv) {
        const std::string path = argUtf8(argv, argc, 0);
        FolderBelow dir;
        fs::path disk;
        if (!vm.vfs.writableDiskPath(path, disk)) return Value();
        const std::optional<Vfs::DiskTarget> target = vm.vfs.diskTargetFor(path);
        const int fd = target && dir.open(target->root, target->rel)
                           ? openForChange("fappend", path, dir, O_WRONLY | O_CREAT | O_APPEND)
                           : -1;
        if (fd < 0) throw ScriptError::general("Cannot open file \"" + path + "\"");
        // UTF-8, so that every character comes back (read_file decodes it as such).
        const std::string text = argUtf8(argv, argc, 1);
        std::size_t done = 0;
        while (done < text.size()) {
            const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        ::close(fd);
        return Value();
    });

    implementGlobal(vm, u"writePackage", [](VM& vm, Object*, int argc, const Value* argv) {
        const auto start = std::chrono::steady_clock::now();
        std::vector<std::pair<std::string, Vfs::SharedBytes>> entries;
        std::size_t total = 0;
        const Value list = argc > 1 ? readArg(argv[1]) : Value();
        if (list.is(Tag::Array)) {
            // A copy of the element list: reading an element may run script (a reference's getter).
            const std::vector<Value> elements = list.arrayObj()->elements;
            for (const Value& e : elements) {
                const std::string path = utf16ToUtf8(readArg(e).toString());
                Vfs::SharedBytes contents = vm.vfs.share(path);
                if (!contents) fileNotFound(path);
                const std::size_t slash = path.rfind('/');
                std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
                total += contents->size();
                entries.emplace_back(std::move(name), std::move(contents));
            }
        }
        const std::string pkg = argUtf8(argv, argc, 0);
        const std::size_t count = entries.size();
        if (!vm.vfs.writePackage(pkg, std::move(entries)))
            logWrite(LogLevel::Error, formatString("writePackage: cannot write %s", pkg.c_str()));
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        logWrite(LogLevel::Info, formatString("writePackage %s: %zu files, %.1f MB, %.1f ms on the main thread",
                                              pkg.c_str(), count, static_cast<double>(total) / 1048576.0, ms));
        return Value();
    });

    implementGlobal(vm, u"list_files", [](VM& vm, Object*, int argc, const Value* argv) {
        return stringArray(vm.vfs.listFiles(argUtf8(argv, argc, 0), argUtf8(argv, argc, 1)));
    });

    implementGlobal(vm, u"list_dirs", [](VM& vm, Object*, int argc, const Value* argv) {
        return stringArray(vm.vfs.listDirs(argUtf8(argv, argc, 0)));
    });

    implementGlobal(vm, u"extractFileName", [](VM&, Object*, int argc, const Value* argv) {
        return Value::string(extractFileName(argText(argv, argc, 0)));
    });
    implementGlobal(vm, u"extractFilePath", [](VM&, Object*, int argc, const Value* argv) {
        return Value::string(extractFilePath(argText(argv, argc, 0)));
    });
    implementGlobal(vm, u"extractFileDir", [](VM&, Object*, int argc, const Value* argv) {
        return Value::string(extractFileDir(argText(argv, argc, 0)));
    });
    implementGlobal(vm, u"extractFileExt", [](VM&, Object*, int argc, const Value* argv) {
        return Value::string(extractFileExt(argText(argv, argc, 0)));
    });
    implementGlobal(vm, u"changeFileExt", [](VM&, Object*, int argc, const Value* argv) {
        return Value::string(changeFileExt(argText(argv, argc, 0), argText(argv, argc, 1)));
    }, 2, 2);

    implementGlobal(vm, u"read_file", [](VM& vm, Object*, int argc, const Value* argv) {
        Bytes bytes;
        if (!vm.vfs.read(argUtf8(argv, argc, 0), bytes)) return Value();
        return Value::string(decodeScriptText(bytes));
    });

    implementGlobal(vm, u"validatePackage", [](VM& vm, Object*, int argc, const Value* argv) {
        return Value::boolean(isValidPackage(vm.vfs.diskPathFor(argUtf8(argv, argc, 0))));
    });
}

} // namespace vesk::engine
