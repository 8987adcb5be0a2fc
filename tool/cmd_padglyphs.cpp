// padglyphs: the button-glyph images need the Windows font system; elsewhere this only says so.
#include "tool/commands.h"

#include <cstdio>

namespace vesk::tool {

int cmdPadGlyphs(int, char**) {
    std::fputs("padglyphs: needs Windows (GDI letters); copy data/vesk/ui/pad from a Windows build\n", stderr);
    return 1;
}

} // namespace vesk::tool
