# The one version of every program: project(VERSION ...) reaches --version and
# the About dialog through a generated header. Link kestra_version to include it.
configure_file(${CMAKE_CURRENT_LIST_DIR}/KestraVersion.h.in ${CMAKE_BINARY_DIR}/generated/KestraVersion.h @ONLY)
add_library(kestra_version INTERFACE)
target_include_directories(kestra_version INTERFACE ${CMAKE_BINARY_DIR}/generated)
