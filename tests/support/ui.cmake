# A recording stand-in for the message-box and modal-dialog seam.
add_library(kestra_test_ui STATIC FakeUi.h FakeUi.cpp)
kestra_target_settings(kestra_test_ui)
target_include_directories(kestra_test_ui PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(kestra_test_ui PUBLIC kestra_shell Qt6::Widgets)
