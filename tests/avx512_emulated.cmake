# The avx512 kernel family's tests on a processor that has AVX-512.
#
# zeb_avx512_tests is one statically linked program (the emulator boots a
# bare kernel and runs one static program, so one boot covers every case).
# The CTest entry avx512_emulated runs it natively when this processor has
# AVX-512 F/DQ/BW/VL, on the emulated processor of run-avx512.sh otherwise,
# and reports itself skipped when neither is available.
option(ZEB_EMULATED_AVX512 "Test the avx512 kernels on an emulated AVX-512 processor when this one lacks it" ON)

if(ZEB_EMULATED_AVX512 AND ZEB_SANITIZE)
  # The sanitizer runtimes cannot be linked into a static program.
  message(STATUS "avx512_emulated: off under ZEB_SANITIZE=${ZEB_SANITIZE}")
  set(ZEB_EMULATED_AVX512 OFF)
endif()

if(ZEB_EMULATED_AVX512)
  # The family tests that also run in zeb_tests, compiled once more into the
  # static program; the processor tests come along because they check the
  # detection against an AVX-512 processor, which this machine may lack.
  # Later avx512 kernel tests join this list.
  set(ZEB_AVX512_TEST_SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/test_vector_kernels.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/test_gemm_rank1.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/test_gemm_engine.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/test_transpose_kernels.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/test_level2.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/test_strmm.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/test_processor.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/test_lapack_qr_small.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/test_lapack_small_svd.cpp)

  # The 16-bit kernels built with scalar stand-ins for the dot-product and
  # tile instructions, which the emulated processor lacks too.
  list(APPEND ZEB_AVX512_TEST_SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/test_gemm16_emulated.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/gemm16_emulated_kernels.cpp)

  add_executable(zeb_avx512_tests ${ZEB_AVX512_TEST_SOURCES}
    ${CMAKE_CURRENT_SOURCE_DIR}/emulated/test_avx512_dispatch.cpp)
  set_property(SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/gemm16_emulated_kernels.cpp
    TARGET_DIRECTORY zeb_avx512_tests APPEND PROPERTY COMPILE_OPTIONS
    -mavx512f -mavx512dq -mavx512bw -mavx512vl -mf16c -mfma)
  target_include_directories(zeb_avx512_tests PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/include)
  # No instruction-set flags: the tests are baseline code and reach AVX-512
  # only through the library's kernels. ZEB_EMULATED lets a test source
  # shrink cases that would take minutes on the emulated processor.
  target_compile_options(zeb_avx512_tests PRIVATE ${ZEB_TEST_FLAGS})
  target_compile_definitions(zeb_avx512_tests PRIVATE ZEB_EMULATED=1)
  # The emulated system has no libraries of its own: everything, the C and
  # C++ runtimes and GoogleTest included, is linked in.
  target_link_libraries(zeb_avx512_tests PRIVATE zeb_static GTest::gtest GTest::gtest_main
    Threads::Threads ${CMAKE_DL_LIBS})
  target_link_options(zeb_avx512_tests PRIVATE -static)
  set_target_properties(zeb_avx512_tests PROPERTIES POSITION_INDEPENDENT_CODE OFF)

  # The emulator: the ZEB_AVX512_EMU variable (CMake, then environment),
  # then the shared tools beside this checkout, then the workplace copy.
  if(NOT ZEB_AVX512_EMU AND DEFINED ENV{ZEB_AVX512_EMU})
    set(ZEB_AVX512_EMU "$ENV{ZEB_AVX512_EMU}")
  endif()
  if(NOT ZEB_AVX512_EMU)
    foreach(candidate
        ${PROJECT_SOURCE_DIR}/../shared/tools/avx512-emu/run-avx512.sh
        /work/shared/tools/avx512-emu/run-avx512.sh)
      if(EXISTS ${candidate})
        get_filename_component(ZEB_AVX512_EMU ${candidate} ABSOLUTE)
        break()
      endif()
    endforeach()
  endif()
  if(ZEB_AVX512_EMU)
    message(STATUS "avx512_emulated: emulator ${ZEB_AVX512_EMU}")
  else()
    message(STATUS "avx512_emulated: no emulator found; the test is skipped on processors without AVX-512")
  endif()

  add_test(NAME avx512_emulated
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/emulated/run_avx512_tests.sh
            $<TARGET_FILE:zeb_avx512_tests> "${ZEB_AVX512_EMU}")
  # One boot takes 15 to 25 s and the cases well under a second of guest
  # time; the limit leaves room for a slow, shared CI machine and for larger
  # kernel tests. The runner's own emulator limit (1400 s) ends first, so a
  # hang is reported as one. The high cost makes a parallel ctest start it
  # first, so the other tests run beside the emulator instead of after it.
  set_tests_properties(avx512_emulated PROPERTIES
    TIMEOUT 1500
    COST 1000
    LABELS emulated
    SKIP_RETURN_CODE 77)
endif()
