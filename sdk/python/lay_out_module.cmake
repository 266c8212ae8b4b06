cmake_minimum_required(VERSION 3.25)
# Copies the module's sources into DESTINATION/quillet afresh (no stale files, no byte code):
#   cmake -DSOURCE=sdk/python/quillet -DDESTINATION=build/run/python -P lay_out_module.cmake
set(file_mode OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
set(folder_mode OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
file(REMOVE_RECURSE "${DESTINATION}")
file(MAKE_DIRECTORY "${DESTINATION}")
file(CHMOD "${DESTINATION}" PERMISSIONS ${folder_mode})
file(COPY "${SOURCE}" DESTINATION "${DESTINATION}" FILE_PERMISSIONS ${file_mode}
     DIRECTORY_PERMISSIONS ${folder_mode} FILES_MATCHING PATTERN "*.py" PATTERN "__pycache__" EXCLUDE)
