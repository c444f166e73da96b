# The def family's vendor variants on processors whose tests answer yes.
#
# The def entry takes its Bulldozer/Zen or Barcelona driver only on the
# processors those tests recognise; this machine answers no to all three.
# zeb_amd_tests is one statically linked program with the variant tests,
# run on the emulated processor models of run-avx512.sh that the processor
# tests recognise and that boot (the Bulldozer model; the Zen and Barcelona
# models of the emulator do not boot its guest kernel). The CTest entry is
# skipped when no emulator is found.
option(ZEB_EMULATED_AMD "Test the def family's vendor variants on emulated AMD processors" ON)

if(ZEB_EMULATED_AMD AND ZEB_SANITIZE)
  # The sanitizer runtimes cannot be linked into a static program.
  set(ZEB_EMULATED_AMD OFF)
endif()

if(ZEB_EMULATED_AMD)
  add_executable(zeb_amd_tests ${CMAKE_CURRENT_SOURCE_DIR}/test_gemm_sse_blocked.cpp
    ${ZEB_FMA4_LOOPS_SOURCE})
  target_include_directories(zeb_amd_tests PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/include)
  target_compile_options(zeb_amd_tests PRIVATE ${ZEB_TEST_FLAGS})
  target_link_libraries(zeb_amd_tests PRIVATE zeb_static GTest::gtest GTest::gtest_main
    Threads::Threads ${CMAKE_DL_LIBS})
  target_link_options(zeb_amd_tests PRIVATE -static)
  set_target_properties(zeb_amd_tests PROPERTIES POSITION_INDEPENDENT_CODE OFF)

  # The emulator that avx512_emulated.cmake found (none: the test skips).
  set(ZEB_AMD_EMU "${ZEB_AVX512_EMU}")
  add_test(NAME amd_emulated
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/emulated/run_amd_tests.sh
            $<TARGET_FILE:zeb_amd_tests> "${ZEB_AMD_EMU}")
  set_tests_properties(amd_emulated PROPERTIES
    TIMEOUT 600
    COST 900
    LABELS emulated
    SKIP_RETURN_CODE 77)
endif()
