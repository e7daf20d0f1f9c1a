# Stand-ins for the world around the exchange: a settable clock, a scripted
# random generator and a fake server agent working in a scan directory.
add_library(kestra_test_agent STATIC
  FakeClock.h FakeClock.cpp
  FakeRandom.h FakeRandom.cpp
  FakeAgent.h FakeAgent.cpp
)
kestra_target_settings(kestra_test_agent)
target_include_directories(kestra_test_agent PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(kestra_test_agent PUBLIC Qt6::Core kestra_exchange)
