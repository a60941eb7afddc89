# Project-wide compile options and helpers.

add_compile_options(-Wall -Wextra)
# The test tree (test.sh) makes every warning an error, so that a new one stops the build; the
# Release tree builds without warnings too, but a newer compiler's new warning does not stop it.
option(JM_WERROR "Treat compiler warnings as errors" OFF)
if(JM_WERROR)
  add_compile_options(-Werror)
endif()

# The fastest linker the machine has: mold, else lld, else the compiler's default. Many test programs
# link the same large sanitized libraries, so linking is a large share of the build.
option(JM_FAST_LINKER "Link with mold or lld when one is installed" ON)
if(JM_FAST_LINKER AND NOT JM_LINKER_CHOSEN)
  include(CheckCXXSourceCompiles)
  foreach(linker IN ITEMS mold lld)
    set(CMAKE_REQUIRED_LINK_OPTIONS -fuse-ld=${linker})
    check_cxx_source_compiles("int main() { return 0; }" JM_HAVE_LD_${linker})
    unset(CMAKE_REQUIRED_LINK_OPTIONS)
    if(JM_HAVE_LD_${linker})
      set(JM_LINKER_CHOSEN ${linker} CACHE INTERNAL "")
      break()
    endif()
  endforeach()
endif()
if(JM_FAST_LINKER AND JM_LINKER_CHOSEN)
  add_link_options(-fuse-ld=${JM_LINKER_CHOSEN})
endif()

# Debug sections are written compressed (objects, libraries and the linked programs): the sanitized
# debug tree takes 4.4 GB instead of 6.6 GB, and a build machine with little disk left failed on it.
# The sanitizers' symbolizer and gdb read compressed sections.
include(CheckCXXCompilerFlag)
check_cxx_compiler_flag(-gz JM_HAVE_GZ)
if(JM_HAVE_GZ)
  add_compile_options(-gz)
  add_link_options(-gz)
endif()

if(JM_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# ThreadSanitizer excludes the other two sanitizers: a tree of its own (build/tsan, see the README).
if(JM_TSAN)
  if(JM_SANITIZE)
    message(FATAL_ERROR "JM_TSAN and JM_SANITIZE exclude each other: configure ThreadSanitizer in a build folder of its own")
  endif()
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

if(JM_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "JM_FUZZ needs clang (configure with CC=clang CXX=clang++)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# jm_runs_in_process(<target>): the program runs on machines of its own, never on a simhost daemon
# that the developer happens to run, however it is started (ctest, by hand, a script); the programs
# it starts inherit that. Every jm_test, jm_bench and jm_fuzz program has it; a test program made
# with add_executable calls it. Programs that are meant to join a daemon (simctl, the daemon tests'
# client program) do not.
function(jm_runs_in_process target)
  target_link_libraries(${target} PRIVATE jmmachine_inprocess_program)
endfunction()

# The test programs' own sources (GoogleTest bodies, tables, fixtures) compile without optimisation
# in the sanitized debug tree: they are the larger half of the build's compile time, while the code
# under test, in the libraries, keeps the tree's -O1.
option(JM_TEST_SOURCES_O0 "Compile the test programs' own sources at -O0 in Debug trees" ON)
function(jm_test_sources_fast target)
  if(JM_TEST_SOURCES_O0)
    target_compile_options(${target} PRIVATE $<$<CONFIG:Debug>:-O0>)
  endif()
endfunction()

# GoogleTest's and GoogleMock's headers are parsed once for every test program instead of once for
# each of the tree's several hundred test sources: one precompiled header, reused by every test
# target; the GUI tests reuse a second one that also holds the Qt Widgets headers they share. A
# reusing target's flags must match the header's program: same language level, sanitizers and -O0,
# and every test program compiles position-independent as Qt's programs must (-fPIC, not -fPIE),
# with or without Qt. A source that cannot use the header (-Winvalid-pch says so) is compiled as
# before. QTest stays out of the Qt header: its build-folder macro differs in every folder.
option(JM_TEST_PCH "Precompile GoogleTest's (and for GUI tests Qt's) headers for the test programs" ON)
function(jm_test_pch_program pch)
  set(main ${CMAKE_BINARY_DIR}/jm_test_pch_main.cpp)
  if(NOT EXISTS ${main})
    file(WRITE ${main} "int main() { return 0; }\n")
  endif()
  add_executable(${pch} ${main})
  target_link_libraries(${pch} PRIVATE GTest::gtest GTest::gmock ${ARGN})
  target_compile_options(${pch} PRIVATE -fPIC)
  jm_test_sources_fast(${pch})
endfunction()
function(jm_test_precompiled_headers target gui)
  if(NOT JM_TEST_PCH)
    return()
  endif()
  if(NOT TARGET jm_test_pch)
    jm_test_pch_program(jm_test_pch)
    target_precompile_headers(jm_test_pch PRIVATE <gtest/gtest.h> <gmock/gmock.h>)
    jm_test_pch_program(jm_test_pch_qt Qt6::Widgets)
    target_precompile_headers(jm_test_pch_qt PRIVATE <gtest/gtest.h> <gmock/gmock.h>
      <QApplication> <QComboBox> <QCoreApplication> <QDir> <QEvent> <QFile> <QFont> <QImage>
      <QKeyEvent> <QLabel> <QList> <QMenu> <QMouseEvent> <QObject> <QPainter> <QPixmap> <QPointer>
      <QString> <QTemporaryDir> <QWidget>)
  endif()
  target_compile_options(${target} PRIVATE -fPIC)
  if(gui)
    target_precompile_headers(${target} REUSE_FROM jm_test_pch_qt)
  else()
    target_precompile_headers(${target} REUSE_FROM jm_test_pch)
  endif()
endfunction()

# A test program's sources compile in batches of up to eight, each batch one translation unit: most
# of a test source's compile time goes into instantiating the same GoogleTest, standard-library and
# helper templates as its neighbours, and a batch does that once. The batch files are written here
# (not by CMake's own unity build) so that they include their sources by paths relative to the build
# folder's place in the tree: a clone in another folder then compiles the same text and meets the
# developer's compiler cache. The sources of one program share a translation unit, so the names in
# their anonymous namespaces must differ. A source stays alone when it is generated, not a C++
# source, or carries Qt's meta-object macros (AUTOMOC looks at the target's own sources).
# -DJM_UNITY_TESTS=OFF compiles every source alone.
option(JM_UNITY_TESTS "Compile the test programs' sources in batches" ON)
function(jm_test_batches name out)
  if(NOT JM_UNITY_TESTS)
    set(${out} ${ARGN} PARENT_SCOPE)
    return()
  endif()
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${name}_batches)
  set(alone "")
  set(batched "")
  foreach(src IN LISTS ARGN)
    get_filename_component(abs ${src} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    get_filename_component(ext ${abs} LAST_EXT)
    cmake_path(IS_PREFIX CMAKE_BINARY_DIR ${abs} generated)
    set(meta "")
    if(ext STREQUAL ".cpp" AND NOT generated AND EXISTS ${abs})
      file(STRINGS ${abs} meta REGEX "Q_OBJECT|Q_GADGET|\\.moc\"")
    endif()
    if(NOT ext STREQUAL ".cpp" OR generated OR NOT EXISTS ${abs} OR meta)
      list(APPEND alone ${src})
    else()
      list(APPEND batched ${abs})
    endif()
  endforeach()
  set(files "")
  set(index 0)
  list(LENGTH batched count)
  while(index LESS count)
    math(EXPR batch "${index} / 8")
    set(text "// Generated by jm_test: sources of ${name} compiled as one translation unit.\n")
    foreach(i RANGE 7)
      if(index LESS count)
        list(GET batched ${index} abs)
        file(RELATIVE_PATH rel ${dir} ${abs})
        string(APPEND text "#include \"${rel}\"\n")
        math(EXPR index "${index} + 1")
      endif()
    endforeach()
    set(file ${dir}/batch${batch}.cpp)
    # Rewritten only when its text changes, so that a configure run rebuilds nothing.
    set(old "")
    if(EXISTS ${file})
      file(READ ${file} old)
    endif()
    if(NOT old STREQUAL text)
      file(WRITE ${file} "${text}")
    endif()
    list(APPEND files ${file})
  endwhile()
  set(${out} ${files} ${alone} PARENT_SCOPE)
endfunction()

# jm_test(<name> [GUI] [SERIAL] LABEL <label> SOURCES <src...> [LIBS <lib...>] [ENV <VAR=value...>])
# One GoogleTest executable; each of its tests becomes a CTest test carrying the label. SERIAL runs
# its tests alone, for acceptance runs whose programs answer the daemon's real-time limits (the
# session end's 2 s) and would miss them beside a full parallel run.
# GUI tests link the Qt test main of platform/qtwin/testing instead of GoogleTest's (a QApplication
# on the offscreen platform with the project's fonts, a process of its own and manual GUI time) and
# run with the leak suppressions for Qt's and the font libraries' own allocations.
function(jm_test name)
  if(NOT JM_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "GUI;SERIAL" "LABEL;TIMEOUT" "SOURCES;LIBS;ENV" ${ARGN})
  if(NOT T_LABEL)
    message(FATAL_ERROR "jm_test(${name}) needs a LABEL")
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  jm_test_batches(${name} sources ${T_SOURCES})
  add_executable(${name} ${sources})
  jm_test_sources_fast(${name})
  jm_test_precompiled_headers(${name} "${T_GUI}")
  # The tests keep normal scheduling (JM_REALTIME=off): many run at once beside the build, and a
  # sanitizer build's real-time threads would take whole processors of a two-core machine from the
  # rest of the run. A test of the real-time class itself sets ENV JM_REALTIME=on.
  set(env QT_QPA_PLATFORM=offscreen JM_REALTIME=off ${T_ENV})
  if(T_GUI)
    target_link_libraries(${name} PRIVATE ${T_LIBS} qtwin_testing_main GTest::gtest GTest::gmock)
    list(APPEND env "LSAN_OPTIONS=suppressions=${JM_QT_LSAN_SUPPRESSIONS}:print_suppressions=0")
  else()
    target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  endif()
  jm_runs_in_process(${name})
  # The test's environment: gtest_discover_tests passes its properties on as one flat list, so a
  # list-valued ENVIRONMENT would keep only its first entry; the tests (and their discovery) run
  # through env instead.
  set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "env;${env}")
  set(properties LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT})
  if(T_SERIAL)
    list(APPEND properties RUN_SERIAL TRUE)
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES ${properties})
endfunction()

# jm_paths(<target> <NAME> <path> [<NAME> <path>...]): the paths a test program, benchmark, fuzz
# target or test-support library needs (programs and modules it starts or loads, test data, folders
# it writes to), each NAME a macro that gives the absolute path as a const char* when the program
# runs (<jmbase/buildpaths.h>, which the sources that use one include). The compile line carries the
# path relative to the program's folder, not the absolute one: a build in another folder (a CI
# clone) then compiles the same lines and finds the objects in the compiler cache. A path define
# written as NAME="${...}" or NAME="$<TARGET_FILE:...>" would put the build's folder into every
# object of the target; every target passes its paths through here instead. A library's paths are
# relative to the programs' folder (CMAKE_RUNTIME_OUTPUT_DIRECTORY), where the programs that link it
# are.
function(jm_paths target)
  set(pairs ${ARGN})
  list(LENGTH pairs count)
  math(EXPR odd "${count} % 2")
  if(count EQUAL 0 OR odd)
    message(FATAL_ERROR "jm_paths(${target}): needs NAME path pairs")
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    set(base "$<TARGET_FILE_DIR:${target}>")
  else()
    set(base "${CMAKE_RUNTIME_OUTPUT_DIRECTORY}")
  endif()
  set(definitions "")
  while(pairs)
    list(POP_FRONT pairs name path)
    list(APPEND definitions "${name}=jmbase::testing::buildPath(\"$<PATH:RELATIVE_PATH,${path},${base}>\")")
  endwhile()
  target_compile_definitions(${target} PRIVATE ${definitions})
  target_link_libraries(${target} PRIVATE jmbase)
endfunction()

# jm_simhost_system(target): a test or benchmark that sets up the whole system on a simhost daemon
# (driver/testing/include/jmdbus/testing/simhost_system.h): the daemon and its tools, the drivers, the two servers and jmdcm
# built first, their paths defined.
function(jm_simhost_system target)
  add_dependencies(${target} simhost simctl simhost_testclient jmdcm jmdbus jmdaudio jmdmidi jmdasync jmdhal)
  target_link_libraries(${target} PRIVATE simhost_testing jmdbus_testing)
  jm_paths(${target} SIMHOST_EXE $<TARGET_FILE:simhost> SIMCTL_EXE $<TARGET_FILE:simctl>
    TESTCLIENT_EXE $<TARGET_FILE:simhost_testclient> JMDCM_EXE $<TARGET_FILE:jmdcm> JM_BIN_DIR $<TARGET_FILE_DIR:jmdcm>
    JM_JMDASYNC $<TARGET_FILE:jmdasync> JM_JMDHAL $<TARGET_FILE:jmdhal>)
endfunction()

# jm_use_qt(): moc, uic and rcc run on the targets of the calling folder (and its subfolders).
# Only Qt folders call it, so the other targets get no code-generation step.
macro(jm_use_qt)
  set(CMAKE_AUTOMOC ON)
  set(CMAKE_AUTOUIC ON)
  set(CMAKE_AUTORCC ON)
endmacro()

# The one suppression file for leaks inside Qt, fontconfig and FreeType (their caches live until exit).
set(JM_QT_LSAN_SUPPRESSIONS ${CMAKE_CURRENT_LIST_DIR}/../platform/qtwin/testing/lsan.supp)
cmake_path(NORMAL_PATH JM_QT_LSAN_SUPPRESSIONS)

# jm_bench(<name> SOURCES <src...> [LIBS <lib...>]): a Google Benchmark program, not run by CTest.
function(jm_bench name)
  if(NOT JM_BENCH)
    return()
  endif()
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark benchmark::benchmark_main)
  jm_runs_in_process(${name})
endfunction()

# jm_fuzz(<name> SOURCES <src...> [LIBS <lib...>]): a libFuzzer target, built only with JM_FUZZ
# (clang: the whole tree is instrumented for coverage, the target links libFuzzer's driver). The
# target "fuzz" builds every one of them without the rest of the tree.
if(JM_FUZZ)
  add_custom_target(fuzz)
endif()
function(jm_fuzz name)
  if(NOT JM_FUZZ)
    return()
  endif()
  cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  jm_runs_in_process(${name})
  add_dependencies(fuzz ${name})
endfunction()

# Deliverables built in several variants from one source list (a shipped build and a test build
# with hooks, a 32- and a 64-bit record form, product variants):
#
#   jm_variant_family(<family> SOURCES <src...> [LIBS <lib...>] [INCLUDES <dir...>] [DEFINES <def...>])
#   jm_variant(<family> <target> [KIND SHARED|STATIC|MODULE] [OUTPUT_NAME <name>] [DEFINES <def...>]
#              [LIBS <lib...>] [TESTS_ONLY])
#
# The family holds what every variant shares; each jm_variant adds a target of its own with the
# family's sources plus its own definitions and libraries. Libraries and include folders are
# private to a shared library or module and public for a static one (whose users need them).
# TESTS_ONLY variants exist only in trees with the tests.
function(jm_variant_family family)
  cmake_parse_arguments(V "" "" "SOURCES;LIBS;INCLUDES;DEFINES" ${ARGN})
  set(sources "")
  foreach(src IN LISTS V_SOURCES)
    get_filename_component(abs "${src}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    list(APPEND sources "${abs}")
  endforeach()
  set(includes "")
  foreach(dir IN LISTS V_INCLUDES)
    get_filename_component(abs "${dir}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    list(APPEND includes "${abs}")
  endforeach()
  set_property(GLOBAL PROPERTY JM_VARIANT_${family}_SOURCES "${sources}")
  set_property(GLOBAL PROPERTY JM_VARIANT_${family}_LIBS "${V_LIBS}")
  set_property(GLOBAL PROPERTY JM_VARIANT_${family}_INCLUDES "${includes}")
  set_property(GLOBAL PROPERTY JM_VARIANT_${family}_DEFINES "${V_DEFINES}")
  set_property(GLOBAL PROPERTY JM_VARIANT_${family}_DEFINED TRUE)
endfunction()

function(jm_variant family target)
  cmake_parse_arguments(V "TESTS_ONLY" "KIND;OUTPUT_NAME" "DEFINES;LIBS" ${ARGN})
  if(V_TESTS_ONLY AND NOT JM_TESTS)
    return()
  endif()
  get_property(defined GLOBAL PROPERTY JM_VARIANT_${family}_DEFINED)
  if(NOT defined)
    message(FATAL_ERROR "jm_variant(${family} ${target}): no jm_variant_family(${family})")
  endif()
  if(NOT V_KIND)
    set(V_KIND SHARED)
  endif()
  get_property(sources GLOBAL PROPERTY JM_VARIANT_${family}_SOURCES)
  get_property(libs GLOBAL PROPERTY JM_VARIANT_${family}_LIBS)
  get_property(includes GLOBAL PROPERTY JM_VARIANT_${family}_INCLUDES)
  get_property(defines GLOBAL PROPERTY JM_VARIANT_${family}_DEFINES)
  add_library(${target} ${V_KIND} ${sources})
  set(scope PRIVATE)
  if(V_KIND STREQUAL "STATIC")
    set(scope PUBLIC)
  endif()
  target_compile_definitions(${target} PRIVATE ${defines} ${V_DEFINES})
  target_link_libraries(${target} ${scope} ${libs} ${V_LIBS})
  if(includes)
    target_include_directories(${target} ${scope} ${includes})
  endif()
  if(V_OUTPUT_NAME)
    set_target_properties(${target} PROPERTIES OUTPUT_NAME ${V_OUTPUT_NAME})
  endif()
endfunction()

# jm_resources(<target> TYPE <type> [LANGUAGE <id>] [NAME <name>] <file> [[NAME <name>] <file>...]):
# compiles files into <target>'s resource table, found at run time with FindResourceW(module, name,
# type) in any language or FindResourceExW(module, type, name, language) (jmwin32/resources.h). The
# type is a text ("PNG") or one of the numbered types (RCDATA, found as RT_RCDATA, "#10"); the
# language a LANGID (1041 Japanese; 0, neutral, unless given). A resource is named by its file's name
# without the extension unless NAME comes before the file. The files may be made by the build
# (outputs of custom commands). A target may have several tables (one per call).
set(JM_RESOURCES_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/JmResources.cmake)
function(jm_resources target)
  set(type "")
  set(language 0)
  set(manifest "")
  set(files "")
  set(name "")
  set(expect "")
  foreach(arg IN LISTS ARGN)
    if(expect STREQUAL "NAME")
      set(name ${arg})
      set(expect "")
    elseif(expect STREQUAL "TYPE")
      set(type ${arg})
      if(type STREQUAL "RCDATA")
        set(type "#10")
      endif()
      set(expect "")
    elseif(expect STREQUAL "LANGUAGE")
      set(language ${arg})
      set(expect "")
    elseif(arg STREQUAL "NAME" OR arg STREQUAL "TYPE" OR arg STREQUAL "LANGUAGE")
      set(expect ${arg})
    else()
      if(type STREQUAL "")
        message(FATAL_ERROR "jm_resources(${target}): TYPE must come before the files")
      endif()
      cmake_path(ABSOLUTE_PATH arg BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} OUTPUT_VARIABLE file)
      if(name STREQUAL "")
        cmake_path(GET file STEM name)
      endif()
      string(APPEND manifest "${type}|${language}|${name}|${file}\n")
      list(APPEND files ${file})
      set(name "")
    endif()
  endforeach()
  get_property(tables TARGET ${target} PROPERTY JM_RESOURCE_TABLES)
  if(NOT tables)
    set(tables 0)
  endif()
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${target}_resources)
  if(tables GREATER 0)
    set(dir ${dir}${tables})
  endif()
  math(EXPR tables "${tables} + 1")
  set_property(TARGET ${target} PROPERTY JM_RESOURCE_TABLES ${tables})
  file(CONFIGURE OUTPUT ${dir}/manifest.txt CONTENT "${manifest}")
  add_custom_command(OUTPUT ${dir}/resources.cpp
    COMMAND ${CMAKE_COMMAND} -DMANIFEST=${dir}/manifest.txt -DOUT=${dir}/resources.cpp -P ${JM_RESOURCES_SCRIPT}
    DEPENDS ${files} ${dir}/manifest.txt ${JM_RESOURCES_SCRIPT}
    COMMENT "Resource table of ${target}")
  target_sources(${target} PRIVATE ${dir}/resources.cpp)
  target_link_libraries(${target} PRIVATE jmwin32)
endfunction()

# jm_png_resources(<target> [NAME <name>] <file.png> [[NAME <name>] <file.png>...]): PNG files in
# <target>'s resource table, found with FindResourceW(module, name, "PNG").
function(jm_png_resources target)
  jm_resources(${target} TYPE PNG ${ARGN})
endfunction()
