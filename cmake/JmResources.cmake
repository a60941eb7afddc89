# Writes a module's resource table (jm_resources): cmake -DMANIFEST=<file> -DOUT=<cpp> -P this.
# The manifest has one "type|language|name|path" line per resource.
file(STRINGS ${MANIFEST} lines)
set(arrays "")
set(entries "")
set(index 0)
foreach(line IN LISTS lines)
  string(REPLACE "|" ";" fields "${line}")
  list(GET fields 0 type)
  list(GET fields 1 language)
  list(GET fields 2 name)
  list(GET fields 3 path)
  file(READ ${path} hex HEX)
  string(LENGTH "${hex}" digits)
  math(EXPR size "${digits} / 2")
  if(size EQUAL 0)
    set(bytes "0")
  else()
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
    string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n    " bytes "${bytes}")
  endif()
  string(APPEND arrays "// ${path}\nconst unsigned char kData${index}[] = {\n    ${bytes}};\n")
  string(APPEND entries "    {u\"${type}\", u\"${name}\", kData${index}, ${size}, ${language}},\n")
  math(EXPR index "${index} + 1")
endforeach()
file(WRITE ${OUT}.tmp "// Written by the build (jm_resources): this module's resource table.
#include \"jmwin32/resources.h\"

namespace {

${arrays}
const jmwin32::ResourceEntry kEntries[] = {
${entries}};

struct Registration {
    Registration() { jmwin32::registerResources(kEntries, kEntries, sizeof kEntries / sizeof kEntries[0]); }
    ~Registration() { jmwin32::unregisterResources(kEntries); }
} gRegistration;

}  // namespace
")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
