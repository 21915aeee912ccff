// The listing of mkinstaller list: what inspect_installer found, as a
// table for people or as JSON for programs. The library (packer/inspect.h)
// only inspects; every word of the listing is chosen here.

#ifndef TOOLS_MKINSTALLER_LISTING_H
#define TOOLS_MKINSTALLER_LISTING_H

#include <string>

#include "packer/inspect.h"

namespace kit {

// The table: the installer's size, program and texts, the integrity check,
// one row per record (a file info record shows in its file's row: mode and
// CRC-32), and the totals.
std::string format_listing(const Inspection& inspection, const std::string& label);

// The same as one JSON object (keys in a fixed order; bytes that are no
// UTF-8 replaced).
std::string format_listing_json(const Inspection& inspection, const std::string& label);

}  // namespace kit

#endif  // TOOLS_MKINSTALLER_LISTING_H
