# The Windows build's libraries: static builds from scripts/windows-deps.sh, found
# through their own pkg-config files, under the same imported-target names as on Linux
# so the concern libraries link them unchanged.
if(NOT EXISTS ${ZELVO_WINDOWS_DEPS}/stamps/curl)
  message(FATAL_ERROR "No Windows libraries in ${ZELVO_WINDOWS_DEPS}: run scripts/windows-deps.sh (make windows does)")
endif()
# Static archives only: zlib also comes as an import library of zlib1.dll, which the
# one-file executable must not need.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
set(ENV{PKG_CONFIG_LIBDIR} ${ZELVO_WINDOWS_DEPS}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
find_package(PkgConfig REQUIRED)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(BROTLIDEC REQUIRED IMPORTED_TARGET libbrotlidec)
pkg_check_modules(BROTLIENC REQUIRED IMPORTED_TARGET libbrotlienc)
pkg_check_modules(BROTLICOMMON REQUIRED IMPORTED_TARGET libbrotlicommon)
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
# Static libraries carry what their own dependencies need.
target_link_libraries(PkgConfig::BROTLIDEC INTERFACE PkgConfig::BROTLICOMMON)
target_link_libraries(PkgConfig::BROTLIENC INTERFACE PkgConfig::BROTLICOMMON)
target_compile_definitions(PkgConfig::SODIUM INTERFACE SODIUM_STATIC)

# Header-only libraries: Debian's headers (linked into the dependency folder).
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
target_include_directories(nlohmann_json::nlohmann_json INTERFACE ${ZELVO_WINDOWS_DEPS}/include)

find_package(Threads REQUIRED)
# One self-contained executable: the compiler's run-time libraries go inside.
add_link_options(-static)
# GCC 12 in C++23 mode emits std::type_info::operator== inline while the static
# libstdc++ also defines it (its bug 110572); both definitions are the same code.
add_link_options(LINKER:--allow-multiple-definition)
# Windows 10 and later: the API level the host's calls need.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE NOMINMAX
  WIN32_LEAN_AND_MEAN)

if(ZELVO_BUILD_TESTS)
  enable_testing()
  find_package(GTest REQUIRED CONFIG)
  # The test servers: cpp-httplib's single header from Debian's source package, over
  # Winsock, under the name the suites use on Linux.
  pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET GLOBAL cpp-httplib)
  # Test programs run under Wine in a throwaway prefix of this build tree
  # (tests/windows/wine-run.sh).
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_SOURCE_DIR}/tests/windows/wine-run.sh
    ${CMAKE_BINARY_DIR}/wine)
endif()
