# The file, request and process helpers that tests share.
add_library(kestra_test_helpers STATIC TestHelpers.h TestHelpers.cpp)
kestra_target_settings(kestra_test_helpers)
target_include_directories(kestra_test_helpers PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(kestra_test_helpers PUBLIC kestra_protocol Qt6::Core)
