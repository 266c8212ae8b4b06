# `cmake --install build --prefix P` lays out a host installation as the run folder is laid out,
# in P/lib/quillet, with the programs reachable as P/bin/quillet-host and P/bin/quillet-inspect
# (links: the host takes the folder its executable really lies in as its own) and their manual
# pages, made from their --help, in P/share/man/man1. The writer library, its header and its
# pkg-config file install beside it (sdk/c/install.cmake).
include(GNUInstallDirs)
set(host_folder lib/quillet)
# Folders made by the installation are 0755 whatever the umask: the host loads modules and starts
# its companion only from folders that no one else may write.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

install(TARGETS quillet-host quillet-inspect RUNTIME DESTINATION ${host_folder})
install(TARGETS HostApi LIBRARY DESTINATION ${host_folder})
install(TARGETS Quillet LIBRARY DESTINATION ${host_folder}/plugins)
install(TARGETS quillet_demo_companion RUNTIME DESTINATION ${host_folder}/plugins/VantorQuillet)
# The demo companion and the GStreamer plug-in find the writer library in the host's folder.
install(TARGETS quillet-writer LIBRARY DESTINATION ${host_folder} NAMELINK_SKIP)
install(TARGETS gstquillet LIBRARY DESTINATION ${host_folder}/gstreamer-1.0)
install(FILES ${PROJECT_SOURCE_DIR}/shaders/ColorKey_RGB.pShader DESTINATION ${host_folder}/shaders)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/sdk/python/quillet DESTINATION ${host_folder}/python
        FILES_MATCHING PATTERN "*.py" PATTERN "__pycache__" EXCLUDE)

foreach(program quillet-host quillet-inspect)
  install(CODE "
    set(bin \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
    if(NOT EXISTS \"\${bin}\")
      file(MAKE_DIRECTORY \"\${bin}\")
      file(CHMOD \"\${bin}\" PERMISSIONS ${CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS})
    endif()
    file(RELATIVE_PATH target \"\${bin}\" \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${host_folder}/${program}\")
    message(STATUS \"Installing: \${bin}/${program} -> \${target}\")
    file(CREATE_LINK \"\${target}\" \"\${bin}/${program}\" SYMBOLIC)")
endforeach()

# Manual pages from the programs' own --help and --version.
find_program(QUILLET_HELP2MAN help2man REQUIRED)
set(man_folder ${CMAKE_BINARY_DIR}/man)
set(pages "")
foreach(program IN ITEMS "quillet-host|shows companions' frames in scenes, as a host does"
                         "quillet-inspect|shows what a live Quillet frame block holds")
  string(REPLACE "|" ";" parts "${program}")
  list(GET parts 0 name)
  list(GET parts 1 summary)
  add_custom_command(OUTPUT ${man_folder}/${name}.1
                     COMMAND ${CMAKE_COMMAND} -E make_directory ${man_folder}
                     COMMAND ${QUILLET_HELP2MAN} --no-info --name=${summary}
                             --output=${man_folder}/${name}.1 $<TARGET_FILE:${name}>
                     DEPENDS ${name} COMMENT "Making the manual page ${name}.1" VERBATIM)
  list(APPEND pages ${man_folder}/${name}.1)
endforeach()
add_custom_target(quillet_manual_pages ALL DEPENDS ${pages})
install(FILES ${pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
