# Shared build conventions: warnings, sanitizers, and small helpers for concern
# libraries and their tests.

add_library(zelvo_warnings INTERFACE)
target_compile_options(zelvo_warnings INTERFACE -Wall -Wextra -Wpedantic
  $<$<BOOL:${ZELVO_WERROR}>:-Werror>
  # GCC 12 reports impossible overlaps in inlined std::string concatenation at -O2
  # and above (its bug 105329); the warning says nothing about our code there.
  $<$<AND:$<CXX_COMPILER_ID:GNU>,$<VERSION_LESS:$<CXX_COMPILER_VERSION>,13>>:-Wno-restrict>)

if(ZELVO_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

if(ZELVO_FUZZ)
  # Every library the targets link is instrumented for libFuzzer's coverage.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
  # libstdc++ 12 offers std::expected only where the compiler claims C++20 concepts in
  # full; clang 16 implements what <expected> needs but still reports the older value.
  add_compile_options(-Wno-builtin-macro-redefined -U__cpp_concepts -D__cpp_concepts=202002L)
endif()

# zelvo_public_headers(TARGET PATH...): TARGET's include directory holds only PATH
# (folders or headers, relative to src/), each a link to the source, so a library sees
# another's headers only by linking it and a missing dependency is a build error.
function(zelvo_public_headers target)
  set(root ${CMAKE_BINARY_DIR}/include/${target})
  file(REMOVE_RECURSE ${root})
  foreach(path ${ARGN})
    if(NOT EXISTS ${CMAKE_SOURCE_DIR}/src/${path})
      message(FATAL_ERROR "${target}: public header path src/${path} is missing")
    endif()
    get_filename_component(parent ${root}/${path} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/src/${path} ${root}/${path} SYMBOLIC)
  endforeach()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${root})
  else()
    target_include_directories(${target} PUBLIC ${root})
  endif()
endfunction()

# zelvo_library(NAME SOURCES ... [DEPS ...] [HEADERS ...]): a concern library, zelvo_NAME.
# Its public header sits in src/NAME/NAME.hpp and is included as "NAME/NAME.hpp";
# HEADERS names other folders or files of src/ when its headers live elsewhere.
function(zelvo_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;HEADERS" ${ARGN})
  add_library(zelvo_${name} STATIC ${ARG_SOURCES})
  if(NOT ARG_HEADERS)
    set(ARG_HEADERS ${name})
  endif()
  zelvo_public_headers(zelvo_${name} ${ARG_HEADERS})
  target_link_libraries(zelvo_${name} PUBLIC ${ARG_DEPS} PRIVATE zelvo_warnings)
endfunction()

# zelvo_incbin(OUTPUT ALIGN SYMBOL FILE [SYMBOL FILE...]): writes the source OUTPUT, whose
# assembly carries each FILE's bytes (aligned to ALIGN) under the C symbol SYMBOL and
# their length as a 64-bit SYMBOL_size. The source is rewritten only when it changes,
# and its object is rebuilt whenever a FILE changes.
function(zelvo_incbin output align)
  set(asm "")
  set(inputs "")
  set(pairs ${ARGN})
  while(pairs)
    list(POP_FRONT pairs sym file)
    list(APPEND inputs ${file})
    string(APPEND asm ".balign ${align}\\n.globl ${sym}\\n${sym}:\\n.incbin \\\"${file}\\\"\\n"
      "${sym}_end:\\n.balign 8\\n.globl ${sym}_size\\n${sym}_size:\\n.quad ${sym}_end - ${sym}\\n")
  endwhile()
  file(WRITE ${output}.tmp "__asm__(\"${ZELVO_ASM_RODATA}${asm}${ZELVO_ASM_END}\");\n")
  configure_file(${output}.tmp ${output} COPYONLY)
  set_source_files_properties(${output} PROPERTIES OBJECT_DEPENDS "${inputs}")
endfunction()

# zelvo_test(NAME SOURCES ... [DEPS ...] [LABELS ...]): a GoogleTest executable
# registered with ctest. Label "unit" marks tests that also run under the sanitizers.
function(zelvo_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main zelvo_warnings)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
  if(NOT ARG_LABELS)
    set(ARG_LABELS unit)
  endif()
  # The Windows build's tests run under Wine and join the Linux tree's ctest run, so
  # they carry a name and a label of their own.
  set(test_name ${name})
  if(WIN32)
    set(test_name win_${name})
    set(ARG_LABELS windows)
  endif()
  add_test(NAME ${test_name} COMMAND ${name})
  set_tests_properties(${test_name} PROPERTIES LABELS "${ARG_LABELS}" TIMEOUT 300)
endfunction()

# Assembler directives for data blobs compiled in with .incbin: read-only data, then
# back to code (PE/COFF's assembler has no .previous).
if(WIN32)
  set(ZELVO_ASM_RODATA ".section .rdata,\\\"dr\\\"\\n")
  set(ZELVO_ASM_END ".text\\n")
else()
  set(ZELVO_ASM_RODATA ".section .rodata\\n")
  set(ZELVO_ASM_END ".previous\\n")
endif()
