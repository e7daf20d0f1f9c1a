# A throwaway Active Directory domain (Samba's domain controller) for the tests
# that need one, and an LDAP client that looks at it directly.

# The provisioned domain the tests copy. It depends on the sandbox script and
# the demo tree only, never on the build, so the presets keep one for all
# their builds (CMakePresets.json) and a second build does not provision again.
set(KESTRA_SAMBA_TEMPLATE "${CMAKE_BINARY_DIR}/samba-template" CACHE PATH
  "Where the tests keep the provisioned Active Directory domain they copy")

add_library(kestra_test_samba STATIC
  SambaDcFixture.h SambaDcFixture.cpp
  LdapTestClient.h LdapTestClient.cpp
)
kestra_target_settings(kestra_test_samba)
target_include_directories(kestra_test_samba PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(kestra_test_samba PUBLIC Qt6::Core PRIVATE ${LDAP_LIBRARY} ${LBER_LIBRARY})
target_compile_definitions(kestra_test_samba PRIVATE
  KESTRA_SAMBA_SANDBOX="${PROJECT_SOURCE_DIR}/tools/samba-sandbox.sh"
  KESTRA_SAMBA_TEMPLATE="${KESTRA_SAMBA_TEMPLATE}")

# The provisioned domain that the tests copy, made (or found current) by its
# own step so that its 20-40 s show apart from the tests' own time.
add_test(NAME samba_template
  COMMAND ${PROJECT_SOURCE_DIR}/tools/samba-sandbox.sh template ${KESTRA_SAMBA_TEMPLATE})
set_tests_properties(samba_template PROPERTIES
  FIXTURES_SETUP samba_template RESOURCE_LOCK samba_dc_ports TIMEOUT 600)

# A test that serves the domain: after the template, and alone on ports 389 and 636.
# These tests take turns, so in a parallel run they go first (a high COST): the
# other tests fill the free slots beside them, instead of the last of them
# running alone at the end while a slot stays idle (a clean build has no
# measured costs to order by).
function(kestra_uses_samba test)
  set_tests_properties(${test} PROPERTIES FIXTURES_REQUIRED samba_template RESOURCE_LOCK samba_dc_ports COST 1000)
endfunction()
