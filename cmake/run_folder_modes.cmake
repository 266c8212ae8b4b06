# Gives what the build lays out in the run folder the modes of an installation, whatever the umask:
# FILE 0755 (0644 with -DPLAIN=ON), and every folder from RUN_DIR down to it 0755. A write bit for
# the group or others would let them change what the host runs, and the host's trust check refuses
# such files.
#   cmake -DRUN_DIR=build/run -DFILE=build/run/plugins/Quillet.so [-DPLAIN=ON] -P run_folder_modes.cmake
if(PLAIN)
  file(CHMOD "${FILE}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
else()
  file(CHMOD "${FILE}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ
                                   WORLD_EXECUTE)
endif()
get_filename_component(run_dir "${RUN_DIR}" ABSOLUTE)
get_filename_component(folder "${FILE}" DIRECTORY)
get_filename_component(folder "${folder}" ABSOLUTE)
cmake_path(IS_PREFIX run_dir "${folder}" NORMALIZE inside)
while(inside)
  file(CHMOD "${folder}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ
                                     WORLD_EXECUTE)
  if(folder STREQUAL run_dir)
    break()
  endif()
  get_filename_component(folder "${folder}" DIRECTORY)
  cmake_path(IS_PREFIX run_dir "${folder}" NORMALIZE inside)
endwhile()
