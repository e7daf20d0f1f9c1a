# Stand-ins for the session and directory controls, and a loader for them.
add_library(kestra_test_environment STATIC FakeDirectoryControl.h FakeDirectoryControl.cpp)
kestra_target_settings(kestra_test_environment)
target_include_directories(kestra_test_environment PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(kestra_test_environment PUBLIC kestra_automation dssess_types dsdir_types Qt6::Core)
