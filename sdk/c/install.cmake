# The library as users get it: `cmake --install`, then find_package(QuilletWriter) or pkg-config.
include(CMakePackageConfigHelpers)

# The same name in this tree as after find_package, for the sink, the examples and the tests.
add_library(QuilletWriter::quillet-writer ALIAS quillet-writer)

set(QUILLET_WRITER_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/QuilletWriter)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/QuilletWriterConfig.cmake.in
                              ${CMAKE_CURRENT_BINARY_DIR}/QuilletWriterConfig.cmake
                              INSTALL_DESTINATION ${QUILLET_WRITER_CMAKE_DIR})
# A program that asks for 1.x gets any 1.y; 2.0 changes the calls.
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/QuilletWriterConfigVersion.cmake
                                 VERSION ${QUILLET_WRITER_VERSION} COMPATIBILITY SameMajorVersion)

# pkg-config finds the library wherever the tree was installed: paths relative to the .pc file.
file(RELATIVE_PATH QUILLET_PC_TO_PREFIX "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
configure_file(${CMAKE_CURRENT_LIST_DIR}/quillet-writer.pc.in ${CMAKE_CURRENT_BINARY_DIR}/quillet-writer.pc @ONLY)

install(TARGETS quillet-writer EXPORT QuilletWriterTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${CMAKE_CURRENT_LIST_DIR}/include/quillet/writer.h ${CMAKE_CURRENT_LIST_DIR}/include/quillet/companion.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/quillet)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/quillet-writer.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
install(EXPORT QuilletWriterTargets NAMESPACE QuilletWriter:: DESTINATION ${QUILLET_WRITER_CMAKE_DIR})
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/QuilletWriterConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/QuilletWriterConfigVersion.cmake
        DESTINATION ${QUILLET_WRITER_CMAKE_DIR})
