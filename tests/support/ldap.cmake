# A real throwaway slapd (tools/slapd-sandbox.sh) for the tests that talk LDAP.
add_library(kestra_test_ldap STATIC SlapdFixture.h SlapdFixture.cpp)
kestra_target_settings(kestra_test_ldap)
target_include_directories(kestra_test_ldap PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_compile_definitions(kestra_test_ldap PRIVATE KESTRA_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
target_link_libraries(kestra_test_ldap PUBLIC Qt6::Core)
