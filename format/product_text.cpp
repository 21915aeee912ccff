// The default product lines. mkinstaller overwrites them in a stub when the
// vendor gives a title or notice (see product_text.h).

#include "format/product_text.h"

// The marker fills its 16 bytes exactly, with no NUL, so it is spelled out.
ProductText product_text = {
    {'K', 'I', 'T', ':', 'P', 'R', 'O', 'D', 'U', 'C', 'T', ':', 'T', 'E', 'X', 'T'},
    "Demo Product 1.0 - a sample product of the installer kit",
    "Copyright (C) 2026 The Installer Kit Developers",
    0,
    {0, 0, 0, 0},
};
