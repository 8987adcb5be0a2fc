#pragma once
// The user folder of a run: which folder becomes the writable "userdata/" tree, and the product
// folder the engine writes to instead of the game's own documents folder.
#include <filesystem>
#include <string>
#include <string_view>

namespace vesk {
class Vfs;
}

namespace vesk::engine {

// Name of the game's own documents folder below the user folder.
inline constexpr wchar_t kOriginalFolderName[] = L"Tramora";
// Virtual prefix under which the game's own saves and maps are mounted.
inline constexpr char kOriginalVfsPrefix[] = "vesk-tmr/";

// The host record's folders this area reads and writes; all empty until set.
struct UserFolders {
    std::filesystem::path userFolder;       // the scripts' documents folder (set by the engine)
    std::filesystem::path productFolder;    // userFolder / "Velmoor", set only by redirectUserdata
    std::filesystem::path originalsFolder;  // the game's own folder, read only; set with productFolder
};

// Folder key: absolute, lexically normal, UTF-16 units widened, A-Z lower-cased, trailing '/' and
// '\' removed. Two paths name the same folder when their keys are equal. A failed absolute()
// gives the key of an empty path.
std::wstring pathKey(const std::filesystem::path& p);

// The folder to use as "userdata/" for the folder the scripts asked for. Only a request for
// exactly userFolder / "Tramora" is redirected: then `folders` gets the product and the game's
// folder (found below the user folder, else in the store's compatibility prefix of the game
// folder of `vfs`), `vfs` mounts the game's folder read only below kOriginalVfsPrefix, and the
// product folder is returned. Anything else is returned unchanged and `folders` is not touched.
// Logs one info line ("userdata: ...") or two ("userdata: ...", "originals: ..."); never fails.
// The caller switches on the program cache afterwards when productFolder is set.
std::filesystem::path redirectUserdata(Vfs& vfs, UserFolders& folders, const std::filesystem::path& requested);

// What the "init_userdata" native does with the folder the scripts name (UTF-16 text): the folder
// from redirectUserdata becomes `vfs`'s user tree (created, indexed below "userdata/"). Returns it.
std::filesystem::path applyUserdataRequest(Vfs& vfs, UserFolders& folders, std::u16string_view requested);

// The store's Windows user folder for a game installed at `gameFolder` (library/common/<game>):
// library / "compatdata" / app id / "pfx" / "drive_c" / "users" / "steamuser".
std::filesystem::path compatUserFolder(const std::filesystem::path& gameFolder);

// The disk path of a virtual path that may be changed on disk (below "userdata/" with a user
// folder set, or anything when the file system writes anywhere); false with the file system's
// warning otherwise. Every disk change of the user-folder code goes through here.
bool userDiskPath(const Vfs& vfs, const std::string& vpath, std::filesystem::path& out);

} // namespace vesk::engine
