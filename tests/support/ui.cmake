# A recording stand-in for the message-box and modal-dialog seam.
add_library(kestra_test_ui STATIC FakeUi.h FakeUi.cpp)
kestra_target_settings(kestra_test_ui)
target_include_directories(kestra_test_ui PUBLIC ${CMAKE_CURRENT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/src/shell)
target_link_libraries(kestra_test_ui PUBLIC Qt6::Widgets)
