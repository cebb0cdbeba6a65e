# fmt and CLI11 for a cross build: the host's Debian packages ship their headers only for the
# host, so the targets fmt::fmt and CLI11::CLI11 are made here from those headers alone
# (fmt in its header-only mode). Only the two header folders are put on the include path,
# never /usr/include itself, whose C library headers would shadow the target's.
set(ECUPROG_HOST_INCLUDE_DIR /usr/include CACHE PATH "Where the host's fmt/ and CLI/ headers are")

set(_shim ${CMAKE_BINARY_DIR}/host-headers)
foreach(_dir fmt CLI)
  if(NOT EXISTS ${ECUPROG_HOST_INCLUDE_DIR}/${_dir})
    message(FATAL_ERROR "${ECUPROG_HOST_INCLUDE_DIR}/${_dir} not found: install libfmt-dev and "
                        "libcli11-dev (scripts/install-deps)")
  endif()
  file(MAKE_DIRECTORY ${_shim})
  file(CREATE_LINK ${ECUPROG_HOST_INCLUDE_DIR}/${_dir} ${_shim}/${_dir} SYMBOLIC)
endforeach()

add_library(ecuprog_fmt_header_only INTERFACE)
target_include_directories(ecuprog_fmt_header_only SYSTEM INTERFACE ${_shim})
target_compile_definitions(ecuprog_fmt_header_only INTERFACE FMT_HEADER_ONLY)
add_library(fmt::fmt ALIAS ecuprog_fmt_header_only)

add_library(ecuprog_cli11_header_only INTERFACE)
target_include_directories(ecuprog_cli11_header_only SYSTEM INTERFACE ${_shim})
add_library(CLI11::CLI11 ALIAS ecuprog_cli11_header_only)
