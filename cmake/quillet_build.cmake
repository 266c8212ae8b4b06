# The build's settings and helper functions: the whole tree and the writer-only build use them.

option(QUILLET_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(QUILLET_BENCHMARKS "Build the benchmarks" ON)
option(QUILLET_FUZZ "Build the libFuzzer targets (clang)" OFF)

if(QUILLET_WRITER_ONLY AND WIN32)
  message(FATAL_ERROR "QUILLET_WRITER_ONLY is a Linux build; the Windows build makes quillet-writer.dll with the rest")
endif()

if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/windows_build.cmake)
  # Debian ships no Windows build of Google Benchmark, and MinGW has no sanitizers.
  set(QUILLET_BENCHMARKS OFF)
  if(QUILLET_SANITIZE OR QUILLET_FUZZ)
    message(FATAL_ERROR "The sanitizer and fuzzing builds are Linux builds")
  endif()
endif()

if(QUILLET_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
  # GCC's flow analysis misfires on instrumented standard-library code.
  add_compile_options(-Wno-maybe-uninitialized)
endif()

if(QUILLET_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "QUILLET_FUZZ needs clang (libFuzzer)")
  endif()
  # Every library a fuzz target reaches carries coverage counters and the sanitizers, so the fuzzer
  # sees the code it drives and AddressSanitizer sees every access; only the targets link libFuzzer.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# The folder laid out like a host's installation, where the host application runs.
set(QUILLET_RUN_DIR ${CMAKE_BINARY_DIR}/run)

# What lands in the run folder gets an installation's modes whatever the umask (programs, libraries
# and folders 0755, other files 0644): the host refuses to run or load what group or others may
# change. For a file made by a command of your own, run the script after it:
#   ${CMAKE_COMMAND} -DRUN_DIR=${QUILLET_RUN_DIR} -DFILE=<file> [-DPLAIN=ON] -P ${QUILLET_RUN_FOLDER_MODES_SCRIPT}
set(QUILLET_RUN_FOLDER_MODES_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/run_folder_modes.cmake)

# A target built into the run folder: its file and the folders down to it, after every link. Call it
# in the folder that defines the target.
function(quillet_run_folder_modes target)
  if(NOT WIN32)
    add_custom_command(TARGET ${target} POST_BUILD
                       COMMAND ${CMAKE_COMMAND} -DRUN_DIR=${QUILLET_RUN_DIR} -DFILE=$<TARGET_FILE:${target}>
                               -P ${QUILLET_RUN_FOLDER_MODES_SCRIPT}
                       VERBATIM)
  endif()
endfunction()

# A file copied into the run folder from the source tree, at `destination` (relative to the run
# folder), 0644 (0755 with EXECUTABLE), and the folders down to it 0755.
function(quillet_run_folder_file source destination)
  cmake_parse_arguments(ARG "EXECUTABLE" "" "" ${ARGN})
  set(plain ON)
  if(ARG_EXECUTABLE)
    set(plain OFF)
  endif()
  configure_file(${source} ${QUILLET_RUN_DIR}/${destination} COPYONLY)
  if(NOT WIN32)
    execute_process(COMMAND ${CMAKE_COMMAND} -DRUN_DIR=${QUILLET_RUN_DIR} -DFILE=${QUILLET_RUN_DIR}/${destination}
                            -DPLAIN=${plain} -P ${QUILLET_RUN_FOLDER_MODES_SCRIPT}
                    COMMAND_ERROR_IS_FATAL ANY)
  endif()
endfunction()

# Library search paths name folders relative to the binary ($ORIGIN), never the build folder: a
# copied or installed run folder would otherwise search a folder that anyone may make once the
# build is gone. What is laid out in the run folder gets exactly the path its place there needs.
set(CMAKE_BUILD_RPATH_USE_ORIGIN ON)
function(quillet_search_path target path)
  set_target_properties(${target} PROPERTIES BUILD_WITH_INSTALL_RPATH ON INSTALL_RPATH "${path}")
endfunction()

# Our own code builds with warnings as errors.
function(quillet_strict target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wconversion
                                           -Wno-sign-conversion -Werror)
endfunction()

# The plug-in's own code neither throws nor catches: failures are results and log lines.
function(quillet_no_exceptions target)
  target_compile_options(${target} PRIVATE -fno-exceptions)
endfunction()

# Code that goes into a loadable library: position-independent, and compiled hidden, so only what
# is marked for export can leave the library, whatever its link options say.
function(quillet_library_code target)
  set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON
                        CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
endfunction()
