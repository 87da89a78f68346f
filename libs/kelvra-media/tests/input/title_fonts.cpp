// Points fontconfig at this test program's own font list before anything loads fonts.
#include <stdlib.h>

namespace {
const int kFontconfigFile = ::setenv("FONTCONFIG_FILE", KELVRA_TITLE_FONTCONFIG, 1);
}
