# What the Windows cross build adds: a self-contained runtime, Wine to run what it builds, and
# the libraries Debian ships only as sources or headers.

# Link the compiler's runtime into every binary, so each needs only the system's DLLs and ours;
# keep the runtime's symbols out of our DLLs' export tables.
add_link_options(-static)
string(APPEND CMAKE_SHARED_LINKER_FLAGS " -Wl,--exclude-libs,ALL")
string(APPEND CMAKE_MODULE_LINKER_FLAGS " -Wl,--exclude-libs,ALL")

# Our programs and tests run under Wine, in a prefix of this build folder.
set(QUILLET_WINE_RUN ${PROJECT_SOURCE_DIR}/scripts/wine-run.sh)
set(CMAKE_CROSSCOMPILING_EMULATOR ${QUILLET_WINE_RUN} ${CMAKE_BINARY_DIR})

# GoogleTest from Debian's source package, built with our compiler.
set(QUILLET_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources")
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
# Its own build names the targets GTest::gtest, GTest::gmock and GTest::gtest_main.
add_subdirectory(${QUILLET_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)

# Header-only libraries from the build machine's packages. Each gets an include folder of its own,
# so no other build-machine header can shadow the target's.
function(quillet_header_only target header_folder)
  set(folder ${CMAKE_BINARY_DIR}/header-only/${target})
  get_filename_component(name ${header_folder} NAME)
  file(MAKE_DIRECTORY ${folder})
  file(CREATE_LINK ${header_folder} ${folder}/${name} SYMBOLIC)
  add_library(${target} INTERFACE IMPORTED GLOBAL)
  target_include_directories(${target} SYSTEM INTERFACE ${folder})
endfunction()
quillet_header_only(nlohmann_json::nlohmann_json /usr/include/nlohmann)
quillet_header_only(CLI11::CLI11 /usr/include/CLI)
# The PNG codecs of the applications: Debian ships no Windows libpng.
quillet_header_only(stb::stb /usr/include/stb)
