// The inline namespace every build of the classes puts its names in. The builds of one source
// (jm_variant) keep the names lib1394::C1394 ... in code, but each variant sets LIB1394_ABI to a
// name of its own, so that two builds linked into one program never share a symbol.
#pragma once

#ifndef LIB1394_ABI
#define LIB1394_ABI main_build
#endif
