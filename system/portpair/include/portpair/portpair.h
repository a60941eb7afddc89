// The name of a pair of stream channels (port pair p: channels 2p and 2p + 1), as the control
// panel's routing dialog and the editor's driver setup page list them. The names are the driver's
// 8-bit texts; the rule looks only at spaces, digits and the letters L and R, so it works on the
// bytes of any single-byte code page.
#pragma once

#include <string>

namespace portpair {

// When both names share the prefix up to and including their last space (no space on either side
// counts as the same empty prefix): "<left>/R" for the last words L and R, "<left>/<right's last
// word>" when both last words are all digits, else "<left> / <right>". Different prefixes give
// "<left> / <right>". Null names count as empty.
std::string FormatPortPair(const char* left, const char* right);

}  // namespace portpair
