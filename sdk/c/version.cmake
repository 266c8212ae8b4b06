# The library's version, read from its public header, where it is written once:
# QUILLET_WRITER_VERSION (MAJOR.MINOR.PATCH) and QUILLET_WRITER_VERSION_MAJOR.
set(quillet_writer_header ${CMAKE_CURRENT_LIST_DIR}/include/quillet/writer.h)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${quillet_writer_header})
foreach(part MAJOR MINOR PATCH)
  file(STRINGS ${quillet_writer_header} line REGEX "^#define QUILLET_WRITER_VERSION_${part} [0-9]+$")
  if(NOT line MATCHES "^#define QUILLET_WRITER_VERSION_${part} ([0-9]+)$")
    message(FATAL_ERROR "${quillet_writer_header} holds no single QUILLET_WRITER_VERSION_${part}")
  endif()
  set(QUILLET_WRITER_VERSION_${part} ${CMAKE_MATCH_1})
endforeach()
set(QUILLET_WRITER_VERSION
    ${QUILLET_WRITER_VERSION_MAJOR}.${QUILLET_WRITER_VERSION_MINOR}.${QUILLET_WRITER_VERSION_PATCH})
